import { describe, it, expect } from 'vitest';
import { dbTxt, numTxt, grTxt } from '../../src/format.js';
import { readings, reading } from '../../src/readings.js';
import {
  stageInVerdict, loudVerdict, punchInWord, punchOutWord, overTxt, clipWord, limitWord, historyPoint, demoProposal,
} from '../../src/logic.js';
import { initialState } from '../../src/constants.js';

const M = '\u2212';

describe('number texts', () => {
  it.each([
    // value, decimals, signed, plain
    [-100, 1, `${M}100.0`, `${M}100.0`],
    [-5, 0, `${M}5`, `${M}5`],
    [-0.04, 1, '0.0', '0.0'],
    [-0.4, 0, '0', '0'],
    [0.6, 0, '+1', '1'],
    [-0, 1, '0.0', '0.0'],
    [199.99, 1, '+200.0', '200.0'],
    [NaN, 1, '—', '—'],
    [Infinity, 1, '—', '—'],
    [-Infinity, 2, '—', '—'],
    [null, 1, '—', '—'],
    [undefined, 1, '—', '—'],
    ['3', 1, '—', '—'],
  ])('%s with %i decimals: signed %s, plain %s', (v, d, signed, plain) => {
    expect(dbTxt(v, d)).toBe(signed);
    expect(numTxt(v, d)).toBe(plain);
  });
  it('no text ever carries the ASCII hyphen, NaN or Infinity', () => {
    for (const v of [-1e6, -200, -99.95, -12.345, -1e-9, 0, 1e-9, 7.25, 1e6, NaN, -Infinity]) {
      for (const t of [dbTxt(v), numTxt(v), grTxt(v), dbTxt(v, 2), numTxt(v, 0)]) expect(t).not.toMatch(/-|NaN|Infinity/);
    }
  });
  it.each([
    [2.36, `${M}2.4`],
    [0, '0.0'],
    [0.01, '0.0'],
    [-1, '+1.0'],
    [undefined, '—'],
    [NaN, '—'],
  ])('a reduction of %s reads %s', (r, want) => expect(grTxt(r)).toBe(want));
});

describe('readings', () => {
  it.each([
    ['inVu', -78.99, null],
    ['inVu', -78.9, -78.9],
    ['inPk', -100, null],
    ['tpL', -200, null],
    ['tpR', -99.9, -99.9],
    ['lufsI', -70, null],
    ['lufsI', -69.9, -69.9],
    ['lufsS', -Infinity, null],
    ['clipGr', 0, 0],
    ['clipGr', 200, 200],
    ['limGr', NaN, null],
    ['env', -100, null],
  ])('%s at %s reads %s', (key, v, want) => expect(reading({ [key]: v }, key)).toBe(want));

  it('a crest needs its level, the range an integrated loudness, a count a whole non-negative number', () => {
    const r = readings({ inVu: -79.0, outVu: -3, punchIn: 0, punchOut: 4, lufsI: -70, lra: 0, over: -5 });
    expect([r.punchIn, r.punchOut, r.lra, r.over]).toEqual([null, 4, null, null]);
    expect(readings({ over: 2.5 }).over).toBe(null);
    expect(readings({ over: 3 }).over).toBe(3);
  });

  it('missing readings give neutral verdicts, never a move', () => {
    expect(stageInVerdict(null).word).toBe('no signal');
    expect(loudVerdict(null, -14)).toEqual({ word: '—', hint: 'no signal' });
    expect([punchInWord(null), punchOutWord(null, 3), punchOutWord(12, null), clipWord(null), limitWord(null)])
      .toEqual(['—', '—', '—', '—', '—']);
    expect(overTxt(null)).toMatchObject({ value: '—', unit: '' });
  });

  it('the demo proposal keeps a knob whose reading is missing', () => {
    const s = { ...initialState(), inputGain: 2, limGain: 5, m: { inVu: NaN, lufsI: -70 } };
    const p = demoProposal(s);
    expect([p.inputGain, p.limGain]).toEqual([2, 5]);
    // CLIP still follows the demo peak: −4.1 dBFS at +2 dB is −2.1, less MODERATE's 2.5 dB.
    expect(p.clip).toBeCloseTo(-4.6);
  });

  it('a history point without envelope or peak rests at the floor', () => {
    expect(historyPoint({ clipGr: NaN, limGr: undefined })).toEqual({ clip: 0, limit: 0, env: -30 });
    expect(historyPoint({ inPk: -9 }).env).toBe(-12);
  });
});
