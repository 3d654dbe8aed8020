import { describe, it, expect } from 'vitest';
import {
  stepValue, notchValue, wheelNotch, parseTyped, settle, valueText, knobText, resetLabel,
} from '../../src/logic.js';
import { settingsOf, comparedOf, changesTo, UndoHistory } from '../../src/settings.js';
import { initialState, TIPS } from '../../src/constants.js';

const M = '\u2212';

describe('stepping', () => {
  it.each([
    ['inputGain', 0, 1, {}, 0.1],
    ['inputGain', 0, 1, { fine: true }, 0.01],
    ['inputGain', 11.95, 1, {}, 12],
    ['clip', -6, -1, { page: true }, -7],
    ['release', 0, 1, {}, 10],
    ['release', 10, -1, { fine: true }, 9],
    ['lookahead', 2, 1, { fine: true }, 2.1],
    ['soft', 100, 1, {}, 100],
    ['ceiling', -0.05, 1, {}, 0],
  ])('%s at %s, direction %s %o → %s', (key, v, dir, mods, want) => expect(stepValue(key, v, dir, mods)).toBe(want));
  // A notch is about a fiftieth of the range: CLIP's 24 dB in 48 notches, the ceiling's 6 dB in 60,
  // RELEASE's second in 50, SOFT in 50; the fine notch a tenth of that where the step allows.
  it.each([
    ['clip', -6, 1, false, -5.5],
    ['clip', -6, -1, true, -6.05],
    ['clip', -0.2, 1, false, 0],
    ['inputGain', 0, -1, false, -0.5],
    ['limGain', 4, 1, true, 4.05],
    ['ceiling', -1, 1, false, -0.9],
    ['ceiling', -1, -1, true, -1.01],
    ['lookahead', 2, 1, false, 2.2],
    ['lookahead', 2, 1, true, 2.1],
    ['release', 0, 1, false, 20],
    ['release', 20, -1, true, 19],
    ['soft', 25, -1, false, 23],
    ['soft', 25, 1, true, 26],
  ])('a wheel notch on %s at %s, direction %s, fine %s → %s', (key, v, dir, fine, want) => expect(notchValue(key, v, dir, fine)).toBe(want));
  it('48 notches cross CLIP from end to end', () => {
    let value = -24;
    let notches = 0;
    while (value < 0) {
      value = notchValue('clip', value, 1);
      notches++;
    }
    expect(notches).toBe(48);
  });
  it.each([
    ['up', { deltaY: -100 }, { dir: 1, fine: false }],
    ['down', { deltaY: 53 }, { dir: -1, fine: false }],
    ['up with Shift', { deltaY: -100, shiftKey: true }, { dir: 1, fine: true }],
    // GTK's WebKit turns Shift+wheel into a sideways scroll: left is up, right is down.
    ['left, no Shift flag', { deltaX: -100, deltaY: 0 }, { dir: 1, fine: true }],
    ['right with Shift', { deltaX: 100, deltaY: 0, shiftKey: true }, { dir: -1, fine: true }],
    ['both axes: the vertical wins', { deltaX: 30, deltaY: -4 }, { dir: 1, fine: false }],
    ['nothing', { deltaX: 0, deltaY: 0 }, null],
  ])('a wheel event %s', (_, e, want) => expect(wheelNotch(e)).toEqual(want));
  it('settles on the parameter step without float noise', () => {
    expect(settle('lookahead', 2.3000000000000003)).toBe(2.3);
    expect(settle('release', 0.49)).toBe(0);
    expect(settle('inputGain', 0.05, true)).toBe(0);
    expect(settle('inputGain', 0.05)).toBe(0.05);
    expect(Object.is(settle('clip', -0.001), 0)).toBe(true);
  });
});

describe('typed values', () => {
  it.each([
    ['clip', `${M}3.5`, { value: -3.5 }],
    ['clip', '-3.5 dB', { value: -3.5 }],
    ['ceiling', '-0.3dBTP', { value: -0.3 }],
    ['limGain', '+6', { value: 6 }],
    ['release', 'auto', { value: 0 }],
    ['release', '12 ms', { value: 12 }],
    ['release', '12.4', { value: 12 }],
    ['lookahead', '2,5', { value: 2.5 }],
    ['soft', '40 %', { value: 40 }],
  ])('%s accepts %j', (key, text, want) => expect(parseTyped(key, text)).toEqual(want));
  it.each([
    ['clip', '3', `${M}24 to 0 dB`],
    ['inputGain', '-13', `${M}12 to 12 dB`],
    ['release', '1001', '0 to 1000 ms'],
    ['clip', 'abc', 'not a number in dB'],
    ['clip', '', 'not a number in dB'],
    ['clip', '-3 ms', 'not a number in dB'],
    ['lookahead', 'NaN', 'not a number in ms'],
    ['limGain', '1e3', 'not a number in dB'],
  ])('%s refuses %j', (key, text, error) => expect(parseTyped(key, text)).toEqual({ error }));
  it.each([
    ['clip', -6.03, false, `${M}6.0`],
    ['clip', -6.03, true, `${M}6.03`],
    ['clip', -6, true, `${M}6.00`],
    ['inputGain', 0.01, true, '+0.01'],
    ['ceiling', -0.99, true, `${M}0.99`],
    ['limGain', 23.99, true, '+23.99'],
    // Its step is the shown digit, or coarser: fine adjustment shows nothing more.
    ['lookahead', 2.1, true, '2.1 ms'],
    ['release', 12, true, '12 ms'],
  ])('%s at %s, fine %s, shows %s', (key, v, fine, text) => {
    expect(knobText(key, v, fine).text).toBe(text);
    expect(valueText(key, v, fine)).toBe(key === 'lookahead' || key === 'release' ? text : text + ' dB');
  });
  it.each([
    ['inputGain', 'Reset to 0.0 dB'],
    ['clip', `Reset to ${M}6.0 dB`],
    ['limGain', 'Reset to 0.0 dB'],
    ['ceiling', `Reset to ${M}1.0 dB`],
    ['lookahead', 'Reset to 2.0 ms'],
    ['release', 'Reset to AUTO'],
    ['outputGain', 'Reset to 0.0 dB'],
    ['soft', 'Reset to 25 %'],
  ])('the reset item of %s reads %s', (key, text) => expect(resetLabel(key)).toBe(text));
  it('speaks values in their units', () => {
    expect([valueText('clip', -6), valueText('release', 0), valueText('lookahead', 2), valueText('soft', 25)])
      .toEqual([`${M}6.0 dB`, 'AUTO', '2.0 ms', '25 %']);
  });
});

describe('settings, undo and A/B', () => {
  const base = settingsOf(initialState());
  it('takes every parameter the page sets', () => {
    expect(Object.keys(base)).toHaveLength(23);
    expect(base['limit.gain']).toBe(4);
    expect(Object.keys(comparedOf(initialState()))).not.toContain('layer.wave');
  });
  it('a restore sends the target before its ceiling and a delta off before the one on', () => {
    const to = { ...base, target: 'CD', 'limit.ceiling': -0.5, delta: true, 'clip.delta': false };
    const from = { ...base, 'clip.delta': true };
    expect(changesTo(from, to)).toEqual([['target', 'CD'], ['limit.ceiling', -0.5], ['clip.delta', false], ['delta', true]]);
    // The target alone still brings its ceiling back, since choosing a target moves it on the page.
    expect(changesTo({ ...base, target: 'Hot', 'limit.ceiling': -0.1 }, { target: 'Streaming', 'limit.ceiling': -0.1 }))
      .toEqual([['target', 'Streaming'], ['limit.ceiling', -0.1]]);
  });
  it('undo and redo walk whole actions; a new action drops the redo', () => {
    const h = new UndoHistory(2);
    expect(h.push(base, base)).toBe(false);
    const a = { ...base, 'clip.threshold': -8 };
    const b = { ...a, 'limit.gain': 6, 'clip.on': false };
    h.push(base, a);
    h.push(a, b);
    expect(h.undo()).toEqual({ 'limit.gain': 4, 'clip.on': true });
    expect(h.undo()).toEqual({ 'clip.threshold': -6 });
    expect(h.undo()).toBe(null);
    expect(h.redo()).toEqual({ 'clip.threshold': -8 });
    h.push(a, { ...a, 'output.gain': 1 });
    expect(h.canRedo).toBe(false);
    h.push(a, { ...a, 'output.gain': 2 });
    expect(h.done).toHaveLength(2);
  });
});

// The page's defaults and the ranges its tooltips state come from the plug-in's
// parameter table; written out here by hand, as a session opens and as the
// tooltips must read.
describe('facts from the parameter table', () => {
  it('opens on the parameters\' defaults', () => {
    const s = initialState();
    expect([s.target, s.clipOn, s.limOn, s.inputGain, s.clip, s.soft, s.limGain, s.ceiling]).toEqual(['Streaming', true, true, 0, -6, 25, 4, -1]);
    expect([s.lookahead, s.release, s.style, s.outputGain, s.osLive, s.osRender, s.global, s.dither, s.assistInt])
      .toEqual([2, 0, 'Punchy', 0, '4×', '16×', false, '24-bit', 'MODERATE']);
    expect(s.layers).toEqual({ clip: true, limit: true, wave: false });
    expect([s.delta, s.clipDelta, s.limDelta]).toEqual([false, false, false]);
  });
  it.each([
    ['input.gain', 'Trim into the tandem, ±12 dB. Aim STAGE IN at 0 VU before you touch the clipper. Snaps to zero.'],
    ['clip.threshold', `Where the clipper starts to shave, 0 to ${M}24 dBFS. The transfer curve bends here.`],
    ['limit.gain', 'Drive into the limiter after the clipper, 0 to +24 dB.'],
    ['limit.lookahead', 'How far ahead the limiter sees, 0 to 10 ms. Longer is more transparent; the latency the host sees stays the same whatever you choose.'],
    ['output.gain', 'Trim after the limiter, ±12 dB. Above 0 dB it takes the output past the ceiling. Snaps to zero.'],
  ])('the %s tooltip states its range', (bind, text) => expect(TIPS[bind][1]).toBe(text));
});
