import { describe, it, expect } from 'vitest';
import { renderVals, tx, ty, rx, gry, envY, lufsY, waveArea, transferCurve } from '../../src/render-vals.js';
import { initialState } from '../../src/constants.js';
import { clipLaw } from '../../src/logic.js';

const M = '\u2212';
const pts = (d) => [...d.matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
// Paths carry one decimal, so each coordinate is within 0.05 of the exact value.
const near = (a, b, tol = 0.0501) => expect(Math.abs(a - b)).toBeLessThanOrEqual(tol);
const vals = (patch = {}, ctx = {}) => renderVals({ ...initialState(), ...patch }, ctx);

describe('drawing scales', () => {
  it.each([
    ['transfer x', tx, -24, 24], ['transfer x', tx, 0, 236], ['transfer y', ty, -24, 224], ['transfer y', ty, 0, 12],
    ['reduction y', gry, 0, 24], ['reduction y', gry, 15, 232], ['reduction y caps at 15', gry, 40, 232],
    ['envelope y', envY, 0, 24], ['envelope y', envY, -30, 232], ['envelope y clamps', envY, -90, 232],
    ['LUFS y', lufsY, 0, 10], ['LUFS y', lufsY, -30, 184], ['LUFS y clamps', lufsY, -45, 184],
  ])('%s(%s) = %s', (_, f, v, want) => expect(f(v)).toBeCloseTo(want, 10));
  it('history points are right-aligned: the newest at 452, a full history from 8', () => {
    expect(rx(221, 222)).toBeCloseTo(452);
    expect(rx(0, 222)).toBeCloseTo(8);
    expect(rx(9, 10)).toBeCloseTo(452);
    expect(rx(0, 10)).toBeCloseTo(8 + (212 / 221) * 444);
  });
});

describe('transfer glass', () => {
  it('samples the law at 97 points, clamped to the glass', () => {
    const p = pts(transferCurve(-10, 30, true));
    expect(p).toHaveLength(97);
    p.forEach(([x, y], i) => {
      const inDb = -24 + (i / 96) * 24;
      near(x, tx(inDb));
      near(y, ty(Math.max(-24, Math.min(0, clipLaw(inDb, -10, 30, true)))));
    });
  });
  it('with the clipper off the curve is the identity but CLIP and SOFT still move line and band', () => {
    const v = vals({ clipOn: false, clip: -12, soft: 50 });
    for (const [x, y] of pts(v.transfer.curve)) near(x + y, 248, 0.1001);
    expect(v.transfer.clipY).toBeCloseTo(ty(-12));
    expect(v.transfer.kneeHeight).toBeCloseTo(ty(-16) - ty(-12));
    expect(v.transfer.clipLabel).toBe(`CLIP ${M}12.0 dBFS`);
  });
  it('with SOFT at 0 the band has no height and the dot sits on the CLIP line', () => {
    const v = vals({ soft: 0, clip: -9 });
    expect(v.transfer.kneeHeight).toBe(0);
    expect(v.transfer.dotY).toBeCloseTo(v.transfer.clipY);
    expect(v.transfer.dotX).toBeCloseTo(tx(-9));
  });
  it('the peak line clamps to the glass and its label keeps the value', () => {
    const v = vals({ m: { ...initialState().m, inPk: 2.5 } });
    expect(v.transfer.pkY).toBeCloseTo(ty(0));
    expect(v.transfer.pkLabel).toBe('PK +2.5 dBFS');
  });
  it('without a scope pair the history envelope and its clipped copy stand in', () => {
    const history = [{ clip: 0, limit: 0, env: -3 }, { clip: 0, limit: 0, env: -20 }];
    const v = vals({ clip: -6, soft: 25 }, { history });
    expect(v.transfer.inArea).toBe(waveArea([-3, -20]));
    expect(v.transfer.outArea).toBe(waveArea([clipLaw(-3, -6, 25), -20]));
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
    expect(pts(v.reduction.clip).slice(1, 3).map((p) => p[1])).toEqual([gry(2), gry(15)].map((y) => Number(y.toFixed(1))));
    near(pts(v.reduction.limit)[1][1], gry(3));
    near(pts(v.reduction.wave)[1][1], envY(-12));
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
  it.each([
    ['Streaming', 'OUT · STREAM', `${M}14.0 LUFS · ${M}1.0 dBTP`],
    ['CD', 'OUT · CD', `${M}9.0 LUFS · ${M}0.3 dBTP`],
    ['Hot', 'OUT · HOT', `${M}8.0 LUFS · ${M}0.1 dBTP`],
  ])('target %s', (target, caption, line) => {
    const v = vals({ target });
    expect(v.vuOut.caption).toBe(caption);
    expect(v.targetLine).toBe(line);
    expect(v.lufs.targetY).toBeCloseTo(lufsY({ Streaming: -14, CD: -9, Hot: -8 }[target]));
  });
  it('the initial page reads its placeholder meters', () => {
    const v = vals();
    expect(v.stageIn).toEqual({ value: `${M}0.4`, unit: 'VU', word: '✓ staged', color: '#ED93B1' });
    expect(v.cards.clip).toEqual({ value: `${M}2.4`, unit: 'dB', word: 'TRIM', hint: '' });
    expect(v.cards.limit).toEqual({ value: `${M}1.1`, unit: 'dB', word: 'TOUCH', hint: '' });
    expect(v.cards.loud).toEqual({ value: `${M}13.2`, unit: 'LUFS', word: 'HOT', hint: `pull ${M}0.8` });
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
