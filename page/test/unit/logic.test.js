import { describe, it, expect } from 'vitest';
import {
  dbTxt, clipLaw, needleAngle, stageInVerdict, stageOutVerdict, punchInWord, punchOutWord, overTxt,
  clipWord, limitWord, loudVerdict, outLu, historyPoint, pushHistory, demoMeters, demoProposal,
  dragValue, knobSegments, knobText, softFromX, tipPlacement, paramPatch, deltaPress, assistPress,
  assistFromNative, acceptResult, glideAt, easeOut, makesStale, ringOpacity, assistGlow, round2,
  stageWord, heardTxt, whyTxt,
} from '../../src/logic.js';
import { readings } from '../../src/readings.js';
import { initialState } from '../../src/constants.js';

const M = '\u2212';

describe('dbTxt', () => {
  it.each([
    [0.02, 1, '0.0'],
    [-0.04, 1, '0.0'],
    [-4.1, 1, `${M}4.1`],
    [3, 1, '+3.0'],
    [0.05, 1, '+0.1'],
    [-12, 1, `${M}12.0`],
    [1.5, 2, '+1.50'],
    [-0.3, 2, `${M}0.30`],
    [NaN, 1, '—'],
  ])('%s with %i decimals reads %s', (v, d, want) => {
    expect(dbTxt(v, d)).toBe(want);
  });
  it('never uses the ASCII hyphen for negatives', () => {
    for (let v = -24; v < 0; v += 0.37) expect(dbTxt(v)).not.toContain('-');
  });
});

describe('clipper law in dB', () => {
  // The knee is SOFT × 8 dB (the manual: "Knee width, up to 8 dB"). It leaves the
  // identity that far below CLIP and lies flat on CLIP as far above it: threshold
  // −6 with soft 25 % is a 2 dB knee from −8 to −4. The one parabola that leaves
  // y = x with slope 1 at −8 and meets y = −6 with slope 0 at −4 is
  // y = x − (x + 8)² / 8, which gives the points inside the knee below.
  it.each([
    ['below the knee passes', -12, -6, 25, true, -12],
    ['knee start passes', -8, -6, 25, true, -8],
    ['inside the knee bends', -7, -6, 25, true, -7.125],
    ['at the threshold sits below it', -6, -6, 25, true, -6.5],
    ['end of the knee reaches the threshold', -4, -6, 25, true, -6],
    ['above the knee is flat', 0, -6, 25, true, -6],
    // Full SOFT: an 8 dB knee from −14 to +2, 2 dB under CLIP at CLIP.
    ['full SOFT starts its knee 8 dB below CLIP', -14, -6, 100, true, -14],
    ['full SOFT sits 2 dB under CLIP at CLIP', -6, -6, 100, true, -8],
    ['full SOFT is still under CLIP just short of the knee end', 1.2, -6, 100, true, -6.02],
    ['full SOFT reaches CLIP 8 dB above it', 2, -6, 100, true, -6],
    ['hard knee cuts', -3, -6, 0, true, -6],
    ['hard knee passes below', -7, -6, 0, true, -7],
    ['clipper off is the identity', 0, -6, 25, false, 0],
  ])('%s', (_, x, c, soft, on, want) => {
    expect(clipLaw(x, c, soft, on)).toBeCloseTo(want, 10);
  });
  it('is continuous and never decreasing across the knee', () => {
    for (const soft of [0, 10, 50, 100]) {
      let prev = -Infinity;
      for (let x = -24; x <= 0; x += 0.01) {
        const y = clipLaw(x, -9, soft, true);
        expect(y).toBeGreaterThanOrEqual(prev - 1e-9);
        // A clipper never rises faster than its input: no step up anywhere.
        if (prev > -Infinity) expect(y - prev).toBeLessThanOrEqual(0.01 + 1e-9);
        expect(y).toBeLessThanOrEqual(-9 + 1e-9);
        prev = y;
      }
    }
  });
  it('a soft knee has no corner: slope 1 where it leaves the identity, 0 where it meets CLIP', () => {
    const slope = (x, soft) => (clipLaw(x + 1e-4, -9, soft) - clipLaw(x - 1e-4, -9, soft)) / 2e-4;
    for (const soft of [10, 50, 100]) {
      const knee = (soft / 100) * 8;
      expect(slope(-9 - knee, soft)).toBeCloseTo(1, 3);
      expect(slope(-9 + knee, soft)).toBeCloseTo(0, 3);
      // Half-way up the knee the curve has bent half-way from 1 to 0.
      expect(slope(-9, soft)).toBeCloseTo(0.5, 3);
    }
  });
});

describe('needle map', () => {
  it.each([
    [-20, -40], [-10, -27], [-7, -19.1], [-5, -12.2], [-3, -3.4], [0, 14.2], [3, 39],
    [-15, -33.5], [1.5, 26.6], [-40, -40], [10, 39],
  ])('%s VU → %s°', (v, a) => {
    expect(needleAngle(v)).toBeCloseTo(a, 10);
  });
  it('turns right all the way up the scale and no further past its ends', () => {
    for (let v = -20; v < 3; v += 0.05) expect(needleAngle(v + 0.05)).toBeGreaterThan(needleAngle(v));
    expect(needleAngle(-60)).toBe(needleAngle(-20));
    expect(needleAngle(60)).toBe(needleAngle(3));
  });
});

describe('stage verdicts', () => {
  it.each([
    [-1.0, '✓ staged', '#ED93B1'],
    [1.0, '✓ staged', '#ED93B1'],
    [0, '✓ staged', '#ED93B1'],
    [-1.1, 'push input +1.1', '#D4537E'],
    [-6.25, 'push input +6.3', '#D4537E'],
    [1.5, `trim input ${M}1.5`, '#D4537E'],
  ])('STAGE IN at %s VU reads %s', (v, word, color) => {
    expect(stageInVerdict(v)).toEqual({ word, color });
  });
  it.each([
    [0.5, 0.3, '✓ MATCHED'],
    [-0.4, 0.3, '✓ ON TARGET'],
    [-0.6, -1, '✓ MATCHED'],
    [0, -1.2, 'LOW'],
    [0, 1.5, 'HOT'],
  ])('STAGE OUT with inVu %s and %s LU reads %s', (inVu, lu, word) => {
    expect(stageOutVerdict(inVu, lu).word).toBe(word);
  });
  it('OUT reads momentary loudness against the target, falling back to integrated', () => {
    const lu = (m, key) => outLu(m, readings(m), key);
    expect(lu({ lufsI: -12, lufsM: -10 }, 'Streaming')).toBe(3);
    expect(lu({ lufsI: -12 }, 'Streaming')).toBeCloseTo(2);
    expect(lu({ lufsI: -40 }, 'CD')).toBe(-20);
    expect(lu({ lufsI: -9.5 }, 'CD')).toBeCloseTo(-0.5);
    // Momentary silence rests the needle even while an integrated value stands.
    expect(lu({ lufsI: -12, lufsM: -70 }, 'Streaming')).toBe(null);
    expect(lu({ lufsI: NaN }, 'Streaming')).toBe(null);
  });
});

describe('verdict words', () => {
  it.each([[0.99, 'LIGHT'], [1.0, 'TRIM'], [2.99, 'TRIM'], [3, 'CUT'], [5.99, 'CUT'], [6, 'SLAM']])(
    'clipGr %s is %s', (g, w) => expect(clipWord(g)).toBe(w));
  it.each([[0.5, 'IDLE'], [1, 'TOUCH'], [3, 'HOLD'], [6, 'LEAN'], [11.99, 'LEAN'], [12, 'WALL']])(
    'limGr %s is %s', (g, w) => expect(limitWord(g)).toBe(w));
  it.each([
    [-14.5, -14, 'ON TARGET', '✓ on target'],
    [-13.5, -14, 'ON TARGET', '✓ on target'],
    [-14.6, -14, 'LOW', 'push gain +0.6'],
    [-13.4, -14, 'HOT', `pull ${M}0.6`],
    [-12, -9, 'LOW', 'push gain +3.0'],
  ])('lufsI %s against %s is %s / %s', (l, t, word, hint) => {
    expect(loudVerdict(l, t)).toEqual({ word, hint });
  });
  it.each([[12, '✓ open'], [11.9, '· moderate'], [8, '· moderate'], [7.9, '↓ tight']])(
    'punch in %s is %s', (p, w) => expect(punchInWord(p)).toBe(w));
  it.each([[14, 13, '✓ kept'], [14, 12.5, '↓ 1.5 dB spent'], [14, 15, '✓ kept'], [12, 6, '↓ 6.0 dB spent']])(
    'punch %s → %s reads %s', (a, b, w) => expect(punchOutWord(a, b)).toBe(w));
  it.each([
    [0, '0', 'clean', '#B4B4B4'],
    [1, '1', 'over', '#D4537E'],
    [2, '2', 'overs', '#D4537E'],
  ])('over %s', (n, value, unit, color) => expect(overTxt(n)).toEqual({ value, unit, color }));
  it.each([
    ['a working clipper', true, 2.5, clipWord, 'TRIM'],
    ['a clipper switched out', false, 0, clipWord, 'OFF'],
    ['a clipper switched out with a stale reading', false, 7, clipWord, 'OFF'],
    ['a resting limiter', true, 0, limitWord, 'IDLE'],
    ['a limiter switched out', false, 0, limitWord, 'OFF'],
    ['a limiter switched out with no reading', false, null, limitWord, 'OFF'],
  ])('the card of %s reads %s', (_, on, gr, wordOf, want) => expect(stageWord(on, gr, wordOf)).toBe(want));
});

describe('history', () => {
  it.each([
    ['prefers the instant reductions', { clipGr: 5, limGr: 4, clipGrNow: 1, limGrNow: 2, env: -9 }, { clip: 1, limit: 2, env: -9 }],
    ['falls back to the held reductions', { clipGr: 5, limGr: 4, inPk: -8 }, { clip: 5, limit: 4, env: -11 }],
    ['clamps the fallback envelope', { clipGr: 0, limGr: 0, inPk: -40 }, { clip: 0, limit: 0, env: -30 }],
    ['clamps the fallback envelope at 0', { clipGr: 0, limGr: 0, inPk: 6 }, { clip: 0, limit: 0, env: 0 }],
    ['never goes below zero reduction', { clipGrNow: -2, limGrNow: -0.1, env: -3 }, { clip: 0, limit: 0, env: -3 }],
    ['counts non-numbers as zero', { clipGrNow: 'x', limGrNow: null, clipGr: 9, env: -3 }, { clip: 0, limit: 0, env: -3 }],
  ])('%s', (_, m, want) => {
    expect(historyPoint(m)).toEqual(want);
  });
  it('keeps the newest points, oldest first, capped at the 222 the reduction glass draws', () => {
    const h = [];
    for (let i = 0; i < 252; i++) pushHistory(h, { clip: i, limit: 0, env: 0 });
    expect(h).toHaveLength(222);
    expect(h[0].clip).toBe(30);
    expect(h[221].clip).toBe(251);
  });
});

describe('knobs', () => {
  it.each([
    ['160 px up covers the whole range', 'clip', -24, 500, 340, 0],
    ['80 px down halves a range', 'limGain', 24, 100, 180, 12],
    ['clamps at the bottom', 'ceiling', -1, 100, 900, -6],
    // 160 px cover INPUT GAIN's 24 dB: 0.15 dB a pixel, so 2.9 px down from +0.5 is +0.065,
    // inside the ±0.072 dB band, and 2.8 px down is +0.08, outside it.
    ['bipolar snaps to zero near it', 'inputGain', 0.5, 100, 102.9, 0],
    ['bipolar does not snap outside the band', 'inputGain', 0.5, 100, 102.8, 0.08],
    ['lookahead keeps one decimal', 'lookahead', 2, 100, 95, 2.3],
    ['release lands on whole milliseconds', 'release', 0, 100, 99, 6],
    ['a one-pixel release drag is never AUTO', 'release', 7, 100, 101, 1],
  ])('%s', (_, key, start, y0, y, want) => {
    expect(dragValue(key, start, y0, y)).toBeCloseTo(want, 6);
  });
  it('a fine drag of 16 px moves RELEASE 10 ms and GAIN 0.24 dB', () => {
    expect(dragValue('release', 0, 100, 84, 0.1)).toBe(10);
    expect(dragValue('limGain', 4, 100, 84, 0.1)).toBe(4.24);
    // 1 px fine reaches the low milliseconds a coarse drag skips.
    expect(dragValue('release', 0, 100, 98, 0.1)).toBe(1);
  });
  it('the snap band is ±0.072 dB on a ±12 dB knob', () => {
    const at = (v) => dragValue('outputGain', v, 0, 0);
    expect(at(0.0719)).toBe(0);
    expect(at(-0.0719)).toBe(0);
    expect(at(0.0721)).toBeCloseTo(0.0721);
  });
  it('lookahead drag values have at most one decimal', () => {
    for (let y = 0; y < 160; y += 0.7) {
      const v = dragValue('lookahead', 2, 0, y);
      expect(Math.round(v * 10) / 10).toBe(v);
    }
  });
  it('rounds sent values to two decimals without negative zero', () => {
    expect(round2(-3.14159)).toBe(-3.14);
    expect(Object.is(round2(-0.001), 0)).toBe(true);
  });

  const lit = (segs) => segs.map((c) => c !== '#4F4F4F' && c !== '#727272');
  it('a unipolar knob at minimum lights one segment, at maximum all 33', () => {
    expect(lit(knobSegments('clip', -24)).filter(Boolean)).toHaveLength(1);
    expect(lit(knobSegments('clip', 0)).filter(Boolean)).toHaveLength(33);
    expect(lit(knobSegments('clip', -12)).filter(Boolean)).toHaveLength(17);
  });
  it('a bipolar knob lights from the top towards the value', () => {
    const segs = knobSegments('inputGain', 6);
    const on = lit(segs);
    expect(on.slice(0, 16).some(Boolean)).toBe(false);
    expect(on.slice(17, 25).every(Boolean)).toBe(true);
    expect(on.slice(25).some(Boolean)).toBe(false);
    expect(segs[16]).toBe('#727272');
    const neg = lit(knobSegments('inputGain', -12));
    expect(neg.slice(0, 16).every(Boolean)).toBe(true);
  });
  it('a bipolar knob at zero marks the top segment pink', () => {
    expect(knobSegments('outputGain', 0)[16]).toBe('#ED93B1');
    expect(knobSegments('outputGain', 0.5)[16]).toBe('#727272');
  });
  it('lit segments shade from the top colour to the deep one', () => {
    const segs = knobSegments('clip', 0);
    expect(segs[16]).toBe('rgb(244,192,209)');
    expect(segs[0]).toBe('rgb(153,53,86)');
    expect(segs[32]).toBe('rgb(153,53,86)');
  });
  it.each([
    ['lookahead', 2, '2.0 ms', null],
    ['release', 0, 'AUTO', '#F4C0D1'],
    ['release', 0.75, '1 ms', null],
    ['release', 1, '1 ms', null],
    ['release', 250.4, '250 ms', null],
    ['clip', -6, `${M}6.0`, null],
    ['inputGain', 0, '0.0', null],
    ['limGain', 4, '+4.0', null],
  ])('%s at %s shows %s', (key, v, text, color) => {
    expect(knobText(key, v)).toEqual({ text, color });
  });
  it.each([[100, 100, 200, 0], [200, 100, 200, 50], [299, 100, 200, 100], [50, 100, 200, 0], [500, 100, 200, 100], [101, 100, 200, 1]])(
    'slider at x %s over [%s, +%s] is %s', (x, l, w, want) => expect(softFromX(x, l, w)).toBe(want));
});

describe('tooltip placement', () => {
  const root = { left: 0, top: 0, width: 1342 };
  it.each([
    ['an element near the top opens below', { left: 600, top: 40, width: 40, height: 24 }, { tipX: 620, tipY: 72, tipBelow: true }],
    ['an element lower down opens above', { left: 600, top: 400, width: 40, height: 24 }, { tipX: 620, tipY: 392, tipBelow: false }],
    ['at 120 px it opens above', { left: 600, top: 120, width: 40, height: 24 }, { tipX: 620, tipY: 112, tipBelow: false }],
    ['the centre keeps 114 px from the left', { left: 0, top: 300, width: 20, height: 20 }, { tipX: 114, tipY: 292, tipBelow: false }],
    ['the centre keeps 114 px from the right', { left: 1330, top: 300, width: 10, height: 20 }, { tipX: 1228, tipY: 292, tipBelow: false }],
  ])('%s', (_, el, want) => expect(tipPlacement(el, root)).toEqual(want));
});

describe('MG.setParam table', () => {
  const s0 = initialState();
  it.each([
    ['skin', 1, null],
    ['vu.ref', -14, null],
    ['unknown.bind', 1, null],
    ['assist.intensity', 0, { assistInt: 'MILD' }],
    ['assist.intensity', 2, { assistInt: 'AGGRESSIVE' }],
    ['assist.intensity', 'moderate', { assistInt: 'MODERATE' }],
    ['assist.intensity', 3, null],
    ['assist.intensity', 'WILD', null],
    ['target', 2, { target: 'Hot', ceiling: -0.1 }],
    ['target', 1, { target: 'CD', ceiling: -0.3 }],
    ['target', 'Streaming', { target: 'Streaming', ceiling: -1 }],
    ['target', 3, null],
    ['target', 'Loud', null],
    ['limit.style', 0, { style: 'Transparent' }],
    ['limit.style', 'Dense', { style: 'Dense' }],
    ['limit.style', 'dense', null],
    ['limit.style', 5, null],
    ['delta', 1, { delta: true, clipDelta: false, limDelta: false }],
    ['delta', false, { delta: false, clipDelta: false, limDelta: false }],
    ['clip.delta', true, { clipDelta: true, delta: false, limDelta: false }],
    ['limit.delta', true, { limDelta: true, delta: false, clipDelta: false }],
    ['limit.delta', 0, { limDelta: false, delta: false, clipDelta: false }],
    ['clip.on', false, { clipOn: false }],
    ['limit.on', 1, { limOn: true }],
    ['os.global', true, { global: true }],
    ['help.tooltips', 0, { tooltips: false }],
    ['dither', 1, { dither: '16-bit' }],
    ['dither', 'Off', { dither: 'Off' }],
    ['dither', 3, null],
    ['dither', '8-bit', null],
    // The parameter's indices: 0 Off, 1 2×, 2 4×, 3 8×, 4 16×.
    // A number indexes the live menu, which has no "Off"; only the token "Off" shows Off.
    ['os.live', 0, { osLive: '2×' }],
    ['os.live', 1, { osLive: '4×' }],
    ['os.live', 3, { osLive: '16×' }],
    ['os.live', 4, null],
    ['os.live', '8×', { osLive: '8×' }],
    ['os.live', 'Off', { osLive: 'Off' }],
    ['os.live', 5, null],
    ['os.live', '32×', null],
    ['os.render', 0, { osRender: 'Off' }],
    ['os.render', 7, { osRender: '128×' }],
    ['os.render', '32×', { osRender: '32×' }],
    ['os.render', 8, null],
    ['layer.clip', false, { layers: { clip: false, limit: true, wave: false } }],
    ['layer.limit', 0, { layers: { clip: true, limit: false, wave: false } }],
    ['layer.wave', true, { layers: { clip: true, limit: true, wave: true } }],
    ['input.gain', 30, { inputGain: 12 }],
    ['input.gain', -3.25, { inputGain: -3.25 }],
    ['clip.threshold', 4, { clip: 0 }],
    ['clip.threshold', -30, { clip: -24 }],
    ['clip.soft', 120, { soft: 100 }],
    ['limit.gain', -1, { limGain: 0 }],
    ['limit.ceiling', -9, { ceiling: -6 }],
    ['limit.lookahead', 2.4, { lookahead: 2.4 }],
    ['limit.lookahead', 20, { lookahead: 10 }],
    ['limit.release', 5000, { release: 1000 }],
    ['output.gain', -13, { outputGain: -12 }],
    ['output.gain', 'abc', null],
  ])('%s ← %j', (bind, value, want) => {
    expect(paramPatch(s0, bind, value)).toEqual(want);
  });
  it('a layer switch keeps the other layers of the current state', () => {
    const s = { ...s0, layers: { clip: false, limit: false, wave: true } };
    expect(paramPatch(s, 'layer.limit', true)).toEqual({ layers: { clip: false, limit: true, wave: true } });
  });
});

describe('delta buttons', () => {
  it.each([
    ['clip on while main delta is on', { delta: true }, 'clipDelta', [['clip.delta', true], ['limit.delta', false], ['delta', false]], { clipDelta: true, limDelta: false, delta: false }],
    ['clip off sends only its own', { clipDelta: true }, 'clipDelta', [['clip.delta', false]], { clipDelta: false }],
    ['limit on', {}, 'limDelta', [['limit.delta', true], ['clip.delta', false], ['delta', false]], { limDelta: true, clipDelta: false, delta: false }],
    ['main on', { limDelta: true }, 'delta', [['delta', true], ['clip.delta', false], ['limit.delta', false]], { delta: true, clipDelta: false, limDelta: false }],
  ])('%s', (_, st, key, send, patch) => {
    const s = { delta: false, clipDelta: false, limDelta: false, ...st };
    const r = deltaPress(s, key);
    expect(r.send).toEqual(send);
    expect(r.patch).toEqual(patch);
  });
});

describe('ASSIST state machine', () => {
  it.each([
    // Every press clears what the last run heard and why it failed.
    ['idle starts listening', 'idle', { assist: 'listening', assistStale: false, menuOpen: null, assistHeard: null, assistWhy: '' }, [['assist.run', 1]], 'start', true],
    ['listening cancels', 'listening', { assist: 'idle', assistHeard: null, assistWhy: '' }, [['assist.cancel', 1]], 'cancel', false],
    ['set releases silently', 'set', { assist: 'idle', assistStale: false, assistHeard: null, assistWhy: '' }, [], null, true],
  ])('%s', (_, from, patch, send, timer, clearTouched) => {
    expect(assistPress(from)).toEqual({ patch, send, timer, clearTouched });
  });
  const why = 'heard only 0.0 s \u2014 start playback';
  it.each([
    ['listening', undefined, { assist: 'listening', assistWhy: '' }],
    ['listening', { heard: 2.3, planned: 15 }, { assist: 'listening', assistHeard: { heard: 2.3, planned: 15 }, assistWhy: '' }],
    ['listening', { heard: -1, planned: 15 }, { assist: 'listening', assistWhy: '' }],
    ['listening', { heard: 2.3 }, { assist: 'listening', assistWhy: '' }],
    ['listening', { heard: '2.3', planned: 15 }, { assist: 'listening', assistWhy: '' }],
    ['idle', undefined, { assist: 'idle', assistHeard: null }],
    ['idle', { why }, { assist: 'idle', assistHeard: null, assistWhy: why }],
    ['idle', { why: '  ' }, { assist: 'idle', assistHeard: null }],
    ['idle', { why: 42 }, { assist: 'idle', assistHeard: null }],
    ['idle', 'no object', { assist: 'idle', assistHeard: null }],
    ['set', undefined, null],
    ['LISTENING', undefined, null],
    [1, undefined, null],
  ])('MG.setAssist(%j, %j) → %j', (st, detail, want) => expect(assistFromNative(st, detail)).toEqual(want));
  it.each([
    ['listening with progress', { assist: 'listening', assistHeard: { heard: 2.3, planned: 15 }, assistWhy: '' }, 'heard 2.3 / 15.0 s', ''],
    ['listening before the first report', { assist: 'listening', assistHeard: null, assistWhy: '' }, '', ''],
    ['idle after a failed run', { assist: 'idle', assistHeard: null, assistWhy: why }, '', why],
    ['idle after a clean release', { assist: 'idle', assistHeard: null, assistWhy: '' }, '', ''],
    ['set, with a stale reason left over', { assist: 'set', assistHeard: { heard: 1, planned: 2 }, assistWhy: why }, '', ''],
  ])('beside the button, %s', (_, st, heard, reason) => {
    expect([heardTxt(st), whyTxt(st)]).toEqual([heard, reason]);
  });

  const base = { ...initialState(), inputGain: 1, clip: -6, limGain: 4 };
  it.each([
    ['ignored while idle', 'idle', { inputGain: -2, clip: -8, limGain: 6 }, null],
    ['ignored when set', 'set', { inputGain: -2, clip: -8, limGain: 6 }, null],
    ['taken while listening', 'listening', { inputGain: -2, clip: -8, limGain: 6 }, { inputGain: -2, clip: -8, limGain: 6 }],
    ['bind names work too', 'listening', { 'input.gain': -2, 'clip.threshold': -8, 'limit.gain': 6 }, { inputGain: -2, clip: -8, limGain: 6 }],
    ['missing limGain keeps the knob', 'listening', { inputGain: -2, clip: -8 }, { inputGain: -2, clip: -8, limGain: 4 }],
    ['non-finite keeps the knob', 'listening', { inputGain: NaN, clip: Infinity, limGain: '7' }, { inputGain: 1, clip: -6, limGain: 4 }],
    ['out of range is clamped', 'listening', { inputGain: 40, clip: -30, limGain: 30 }, { inputGain: 12, clip: -24, limGain: 24 }],
  ])('result %s', (_, assist, rec, want) => {
    expect(acceptResult({ ...base, assist }, rec)).toEqual(want);
  });
  it('glides with a cubic ease-out and lands exactly', () => {
    expect(easeOut(0)).toBe(0);
    expect(easeOut(0.5)).toBeCloseTo(0.875);
    expect(glideAt(-4, 8, 1)).toBe(8);
    expect(glideAt(-4, 8, 0)).toBe(-4);
    expect(glideAt(0, 10, 0.5)).toBeCloseTo(8.75);
    expect(glideAt(0, 10, 2)).toBe(10);
  });
  it.each([
    ['set', 'inputGain', true], ['set', 'clip', true], ['set', 'limGain', true],
    ['set', 'ceiling', false], ['idle', 'clip', false], ['listening', 'clip', false],
  ])('a hand move in %s on %s makes it stale: %s', (assist, key, want) => {
    expect(makesStale(assist, key)).toBe(want);
  });
  it.each([
    ['listening', false, [], 'clip', 0.4],
    ['listening', false, [], 'outputGain', 0],
    ['set', false, [], 'limGain', 1],
    ['set', false, ['clip'], 'clip', 0],
    ['set', true, ['clip'], 'inputGain', 0],
    ['idle', false, [], 'inputGain', 0],
  ])('ring in %s (stale %s, touched %j) on %s: %s', (assist, stale, touched, key, want) => {
    expect(ringOpacity({ assist, assistStale: stale }, key, new Set(touched))).toBe(want);
  });
  it('button glow follows the pulse while listening and the flash after landing', () => {
    // The pulse swings the highlight between 0.12 and 0.4, the dot between 0.3 and 1 and the
    // glow between 0.3 and 0.6, seven radians a second: at 0 ms it is half-way up, at
    // 1000π/14 ms (224.4 ms) at its top and at 3000π/14 ms (673.2 ms) at its bottom.
    const glowAt = (now) => assistGlow({ assist: 'listening', asFlashAt: 0 }, now);
    const close = (got, want) => Object.keys(want).forEach((k) => expect(got[k]).toBeCloseTo(want[k], 10));
    close(glowAt(0), { overlay: 0.26, dot: 0.65, glow: 0.45 });
    close(glowAt((1000 * Math.PI) / 14), { overlay: 0.4, dot: 1, glow: 0.6 });
    close(glowAt((3000 * Math.PI) / 14), { overlay: 0.12, dot: 0.3, glow: 0.3 });
    const justLanded = assistGlow({ assist: 'set', asFlashAt: 1000 }, 1000);
    expect(justLanded).toEqual({ overlay: 0.8, dot: 1, glow: 0.6 });
    const later = assistGlow({ assist: 'set', asFlashAt: 1000 }, 1225);
    expect(later.overlay).toBeCloseTo(0.4);
    expect(assistGlow({ assist: 'set', asFlashAt: 1000 }, 2000).overlay).toBe(0);
  });
});

describe('demo programme', () => {
  const s = { ...initialState(), inputGain: 0, clip: -6, limGain: 4 };
  // On a beat (t = 0) the demo programme peaks at −4.1 dBFS, 1.9 dB over CLIP at −6, and
  // the clipper takes 95 % of that; the limiter holds 1.4 dB with GAIN at +4, 1.4 dB more
  // when the clipper leaves the whole hit to it. Worked by hand from the demo's levels.
  it('on a beat the envelope and input peak', () => {
    const d = demoMeters(0, s);
    expect(d.env).toBeCloseTo(-4);
    expect(d.inVu).toBeCloseTo(1.1);
    expect(d.outVu).toBeCloseTo(-0.2);
    expect(d.clipGr).toBeCloseTo(1.805);
    expect(d.limGr).toBeCloseTo(1.4);
  });
  it.each([
    ['clipper off reads no clipping and the limiter takes the hit', { clipOn: false }, 0, 2.8],
    ['limiter off reads no limiting', { limOn: false }, 1.805, 0],
    ['threshold above the programme reads no clipping', { clip: 0 }, 0, 1.4],
  ])('%s', (_, over, clipGr, limGr) => {
    const d = demoMeters(0, { ...s, ...over });
    expect(d.clipGr).toBeCloseTo(clipGr);
    expect(d.limGr).toBeCloseTo(limGr);
  });
  it('the demo proposal stages, clips at the intensity and drives to the target', () => {
    const st = { ...s, inputGain: 1, limGain: 4, target: 'CD', assistInt: 'AGGRESSIVE', m: { ...s.m, inVu: -2, lufsI: -12 } };
    const p = demoProposal(st);
    // INPUT +1 with the input at −2 VU: +3 stages it at 0 VU.
    expect(p.inputGain).toBeCloseTo(3);
    // The demo peak (−4.1 dBFS) is −1.1 dBFS at +3; AGGRESSIVE clips 4 dB of it (the manual).
    expect(p.clip).toBeCloseTo(-5.1);
    // −12 LUFS is 3 LU short of CD's −9; the demo adds half the clipping depth, 2 dB: 4 + 3 + 2.
    expect(p.limGain).toBeCloseTo(9);
    const wild = demoProposal({ ...st, inputGain: 11, m: { ...st.m, inVu: -5, lufsI: -40 } });
    expect(wild).toEqual({ inputGain: 12, clip: 0, limGain: 24 });
  });
});
