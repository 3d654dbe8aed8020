import { describe, it, expect } from 'vitest';
import { renderVals, tx, ty, rx, reductionY, envY, lufsY, transferCurve, ceilingTxt } from '../../src/render-vals.js';
import { initialState } from '../../src/constants.js';
import { targetPatch } from '../../src/logic.js';

const M = '\u2212';
const pts = (d) => [...d.matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
// Paths carry one decimal, so each coordinate is within 0.05 of the exact value.
const near = (a, b, tol = 0.0501) => expect(Math.abs(a - b)).toBeLessThanOrEqual(tol);
const vals = (patch = {}, ctx = {}) => renderVals({ ...initialState(), ...patch }, ctx);

describe('drawing scales', () => {
  it.each([
    ['transfer x', tx, -24, 24], ['transfer x', tx, 0, 236], ['transfer y', ty, -24, 224], ['transfer y', ty, 0, 12],
    ['reduction y', reductionY, 0, 24], ['reduction y', reductionY, 15, 232], ['reduction y caps at 15', reductionY, 40, 232],
    ['envelope y', envY, 0, 24], ['envelope y', envY, -30, 232], ['envelope y clamps', envY, -90, 232],
    ['LUFS y', lufsY, 0, 10], ['LUFS y', lufsY, -30, 184], ['LUFS y clamps', lufsY, -45, 184],
  ])('%s(%s) = %s', (_, f, v, want) => expect(f(v)).toBeCloseTo(want, 10));
  it('history points are right-aligned: the newest at 452, a full history from 8', () => {
    expect(rx(221, 222)).toBeCloseTo(452);
    expect(rx(0, 222)).toBeCloseTo(8);
    expect(rx(9, 10)).toBeCloseTo(452);
    // 222 points over 444 px are 444/221 px apart; ten points end at 452, nine steps after 433.92.
    expect(rx(0, 10)).toBeCloseTo(433.92, 2);
    // A history that is still filling keeps the spacing of a full one.
    expect(rx(1, 10) - rx(0, 10)).toBeCloseTo(rx(1, 222) - rx(0, 222), 10);
  });
});

describe('transfer glass', () => {
  // Both axes of the glass put −24 dB at 24 px from their start and 0 dB at 236: 212 px
  // for 24 dB, so a level on the identity has x + y = 248.
  it('samples the law at 97 points, clamped to the glass', () => {
    // CLIP −10 with SOFT 30 %: a 2.4 dB knee from −12.4 to −7.6, points every 0.25 dB.
    const p = pts(transferCurve(-10, 30, true));
    expect(p).toHaveLength(97);
    // Evenly spread over the glass: 2.21 px apart from 24 to 236.
    expect([p[0][0], p[96][0]]).toEqual([24, 236]);
    for (let i = 1; i < p.length; i++) near(p[i][0] - p[i - 1][0], 2.21, 0.11);
    // Below the knee (points 0 to 46, up to −12.5 dB) the curve is the identity;
    // 0.65 dB into the knee (point 49, −11.75 dB) it has left it.
    p.slice(0, 47).forEach(([x, y]) => near(x + y, 248, 0.1001));
    expect(p[49][0] + p[49][1]).toBeGreaterThan(248.1);
    // At CLIP (point 56) it sits a quarter of the knee, 0.6 dB, under it: −10.6 dB is y 105.6.
    expect(p[56]).toEqual([147.7, 105.6]);
    // From the end of the knee on it is flat on CLIP: −10 dB is y 100.3.
    p.slice(66).forEach(([, y]) => expect(y).toBe(100.3));
    for (let i = 1; i < p.length; i++) expect(p[i][1]).toBeLessThanOrEqual(p[i - 1][1]);
    // CLIP at the bottom with full SOFT bends the law below −24 dB: drawn flat along the bottom edge.
    for (const [, y] of pts(transferCurve(-24, 100, true))) expect(y).toBe(224);
  });
  it('with the clipper off the curve is the identity but CLIP and SOFT still move line and band', () => {
    const v = vals({ clipOn: false, clip: -12, soft: 50 });
    for (const [x, y] of pts(v.transfer.curve)) near(x + y, 248, 0.1001);
    // −12 dB is half-way up the 212 px: y 118; SOFT 50 % is a 4 dB band, 4 × 212 / 24 px.
    expect(v.transfer.clipY).toBeCloseTo(118);
    expect(v.transfer.kneeHeight).toBeCloseTo(35.333, 3);
    expect(v.transfer.clipLabel).toBe(`CLIP ${M}12.0 dBFS`);
  });
  it('with SOFT at 0 the band has no height and the dot sits on the CLIP line', () => {
    const v = vals({ soft: 0, clip: -9 });
    expect(v.transfer.kneeHeight).toBe(0);
    expect(v.transfer.dotY).toBeCloseTo(v.transfer.clipY);
    // −9 dB is 15 dB up the 24: 24 + 132.5 px.
    expect(v.transfer.dotX).toBeCloseTo(156.5);
  });
  it('the peak line clamps to the glass and its label keeps the value', () => {
    const v = vals({ m: { ...initialState().m, inPk: 2.5 } });
    expect(v.transfer.pkY).toBeCloseTo(12);
    expect(v.transfer.pkLabel).toBe('PK +2.5 dBFS');
  });
  it('without a scope pair the history envelope and its clipped copy stand in', () => {
    const history = [{ clip: 0, limit: 0, env: -3 }, { clip: 0, limit: 0, env: -20 }];
    const v = vals({ clip: -6, soft: 25 }, { history });
    // −3 dB is y 38.5 and −20 dB y 188.7, the first point at the left edge, the last at the right.
    expect(pts(v.transfer.inArea)).toEqual([[24, 224], [24, 38.5], [236, 188.7], [236, 224]]);
    // The knee of CLIP −6 with SOFT 25 % ends at −4: −3 comes out at −6 (y 65); −20 passes.
    expect(pts(v.transfer.outArea)).toEqual([[24, 224], [24, 65], [236, 188.7], [236, 224]]);
  });
  it('a scope pair is drawn from its own arrays; empty arrays draw nothing', () => {
    const v = vals({}, { scope: [[-30, -12, 3], [-30, -12, -6]], history: [{ clip: 0, limit: 0, env: -1 }] });
    expect(pts(v.transfer.inArea)).toEqual([[24, 224], [24, 224], [130, 118], [236, 12], [236, 224]]);
    expect(vals({}, { scope: [[], []] }).transfer.outArea).toBe('');
  });
});

describe('reduction glass', () => {
  const history = [{ clip: 2, limit: 1, env: -12 }, { clip: 20, limit: 3, env: 0 }];
  it('stacks the limiter under the clipper on the 15 dB scale', () => {
    const v = vals({}, { history });
    // 208 px for 15 dB from y 24: 2 dB is y 51.7, 20 dB stops at the 15 dB floor, y 232.
    expect(pts(v.reduction.clip).slice(1, 3).map((p) => p[1])).toEqual([51.7, 232]);
    // The limiter's 1 dB stacked under the clipper's 2: 3 dB, y 65.6.
    near(pts(v.reduction.limit)[1][1], 65.6);
    // The envelope: 208 px for 30 dB, −12 dB is y 107.2.
    near(pts(v.reduction.wave)[1][1], 107.2);
    near(pts(v.reduction.clip)[2][0], 452);
  });
  it.each([
    [{ clip: true, limit: true, wave: false }, [1, 1, 0], ['#ED93B1', '#8E2F50', '#3d3d3d']],
    [{ clip: false, limit: true, wave: true }, [0, 1, 1], ['#3d3d3d', '#8E2F50', '#9a9a9a']],
  ])('layers %j', (layers, opacity, lamps) => {
    const r = vals({ layers }).reduction;
    expect([r.clipOpacity, r.limitOpacity, r.waveOpacity]).toEqual(opacity);
    expect([r.lampClip, r.lampLimit, r.lampWave]).toEqual(lamps);
  });
  it('labels the ceiling line with the page ceiling', () => {
    expect(vals({ ceiling: -0.3 }).reduction.ceilingLabel).toBe(`CEILING ${M}0.3 dBTP`);
  });
});

describe('texts and panels', () => {
  // The LUFS scale is 174 px for 30 LU from y 10: −14 LUFS is y 91.2, −9 y 62.2, −8 y 56.4.
  it.each([
    ['Streaming', 'OUT · STREAM', `${M}14.0 LUFS · ${M}1.0 dBTP`, 91.2],
    ['CD', 'OUT · CD', `${M}9.0 LUFS · ${M}0.3 dBTP`, 62.2],
    ['Hot', 'OUT · HOT', `${M}8.0 LUFS · ${M}0.1 dBTP`, 56.4],
  ])('target %s', (target, caption, line, y) => {
    // Choosing a target brings its ceiling with it.
    const v = vals(targetPatch(target));
    expect(v.targetMark).toBe('');
    expect(v.vuOut.caption).toBe(caption);
    expect(v.targetLine).toBe(line);
    expect(v.lufs.targetY).toBeCloseTo(y, 10);
  });
  it.each([
    ['Streaming', -3, `${M}14.0 LUFS · ${M}3.0 dBTP`, 'set by hand'],
    ['Streaming', -1, `${M}14.0 LUFS · ${M}1.0 dBTP`, ''],
    ['CD', -1, `${M}9.0 LUFS · ${M}1.0 dBTP`, 'set by hand'],
    ['CD', -0.3, `${M}9.0 LUFS · ${M}0.3 dBTP`, ''],
    ['Hot', 0, `${M}8.0 LUFS · 0.0 dBTP`, 'set by hand'],
    // A fine adjustment is shown to the hundredth: the line never reads the target's own value and "by hand".
    ['Hot', -0.11, `${M}8.0 LUFS · ${M}0.11 dBTP`, 'set by hand'],
    ['Streaming', -1.04, `${M}14.0 LUFS · ${M}1.04 dBTP`, 'set by hand'],
  ])('target %s with the ceiling at %s reads %s, %j', (target, ceiling, line, mark) => {
    const shown = vals({ target, ceiling });
    expect([shown.targetLine, shown.targetMark]).toEqual([line, mark]);
    expect(shown.reduction.ceilingLabel).toBe(`CEILING ${ceilingTxt(ceiling)} dBTP`);
  });
  it.each([
    [-3, `${M}3.0`], [-0.3, `${M}0.3`], [-0.29, `${M}0.29`], [-5.999, `${M}6.0`], [0, '0.0'],
  ])('a ceiling of %s reads %s', (v, want) => expect(ceilingTxt(v)).toBe(want));
  it.each([
    ['both stages in', true, true, 'TRIM', 'TOUCH'],
    ['the clipper out', false, true, 'OFF', 'TOUCH'],
    ['the limiter out', true, false, 'TRIM', 'OFF'],
    ['both out', false, false, 'OFF', 'OFF'],
  ])('with %s the cards read %s / %s', (_, clipOn, limOn, clipWord, limitWord) => {
    const cards = vals({ clipOn, limOn }).cards;
    expect([cards.clip.word, cards.limit.word]).toEqual([clipWord, limitWord]);
    expect([cards.clip.off, cards.limit.off]).toEqual([!clipOn, !limOn]);
    // The reduction is still read from the meters.
    expect([cards.clip.value, cards.limit.value]).toEqual([`${M}2.4`, `${M}1.1`]);
  });
  it.each([
    ['4×', ['2×', '4×', '8×', '16×']],
    ['16×', ['2×', '4×', '8×', '16×']],
    ['Off', ['Off', '2×', '4×', '8×', '16×']],
  ])('OS LIVE at %s offers %j', (osLive, items) => {
    const menu = vals({ osLive }).menus.osLive;
    expect(menu.value).toBe(osLive);
    expect(menu.items.map((item) => item.value)).toEqual(items);
    expect(menu.items.filter((item) => item.on).map((item) => item.value)).toEqual([osLive]);
  });
  it('only the knob being fine-adjusted shows its second decimal', () => {
    const { knobs } = vals({ clip: -6.03, limGain: 4.07, fineKey: 'clip' });
    expect([knobs.clip.text, knobs.clip.fine, knobs.limGain.text]).toEqual([`${M}6.03`, true, '+4.1']);
    expect(knobs.clip.valueText).toBe(`${M}6.03 dB`);
  });
  it('the initial page reads its placeholder meters', () => {
    const v = vals();
    expect(v.stageIn).toEqual({ value: `${M}0.4`, unit: 'VU', word: '✓ staged', color: '#ED93B1' });
    expect(v.cards.clip).toEqual({ value: `${M}2.4`, unit: 'dB', word: 'TRIM', hint: '', off: false });
    expect(v.cards.limit).toEqual({ value: `${M}1.1`, unit: 'dB', word: 'TOUCH', hint: '', off: false });
    expect(v.cards.loud).toEqual({ value: `${M}13.2`, unit: 'LUFS', word: 'HOT', hint: `pull ${M}0.8`, off: false });
    expect(v.lufs.lra).toBe('INTEGRATED · LRA 5.1');
    expect(v.tp).toBe(`${M}1.0 / ${M}1.0`);
    expect(v.styles.map((s) => s.label)).toEqual(['TRANS', 'PUNCH', 'DENSE']);
    expect(v.assist.label).toBe('ASSIST');
  });
  it('IN peak marker reads the peak in VU terms', () => {
    const m = { ...initialState().m, inPk: -20 };
    expect(vals({ m }).vuIn.peakOpacity).toBe(0.7);
    expect(vals({ m: { ...m, inPk: -36 } }).vuIn.peakOpacity).toBe(0.2);
  });
  it('OUT peak marker reads true peak against the target ceiling', () => {
    const m = { ...initialState().m, tpL: -3, tpR: -0.5 };
    const a = vals({ m, target: 'CD' }).vuOut.peakAngle;
    const b = vals({ m: { ...m, tpL: -0.2 }, target: 'CD' }).vuOut.peakAngle;
    expect(b).toBeGreaterThan(a);
  });
  it('a non-number from the feed shows a dash and breaks nothing', () => {
    const v = vals({ m: { ...initialState().m, clipGr: 'x', punchIn: null, inPk: undefined } });
    expect(v.cards.clip.value).toBe('—');
    expect(v.cards.clip.word).toBe('—');
    expect(v.punchIn.value).toBe('—');
    expect(v.inPeak).toBe('—');
  });
  it('the strip dims while the applied proposal is stale', () => {
    expect(vals({ assist: 'set', assistStale: true }).cards.opacity).toBe(0.55);
    expect(vals({ assist: 'set', assistStale: false }).cards.opacity).toBe(1);
  });
  it('the tooltip shows only while the overlay is on', () => {
    expect(vals({ tooltips: false, tipKey: 'target' }).tip.show).toBe(false);
    const t = vals({ tooltips: true, tipKey: 'limit.ceiling', tipX: 300, tipY: 200, tipBelow: true }).tip;
    expect(t).toEqual({ show: true, title: 'CEILING', text: 'True-peak ceiling in dBTP. TARGET suggests one; you can move it.', x: 300, y: 200, below: true });
  });
});
