// Pure functions of the meters: the clipper law, the VU needle, the verdicts
// on the readings, the history strip and the demo programme's meters.
// Nothing here touches the DOM, so all of it is unit-tested directly.
import {
  targetOf, HISTORY_MAX, CLIP_KNEE_HALF_WIDTH_DB,
} from './constants.js';
import { MINUS, DASH, isNum } from './format.js';
import { PINK, PINK_LABEL, TEXT_2, clamp } from './basics.js';

/** The clipper's transfer law in dB: input level → output level. */
export function clipLaw(inDb, c, soft, on = true) {
  if (!on) return inDb;
  const k = (soft / 100) * CLIP_KNEE_HALF_WIDTH_DB;
  if (inDb <= c - k) return inDb;
  if (k <= 0) return Math.min(inDb, c);
  const t = (inDb - (c - k)) / k;
  if (t >= 2) return c;
  return inDb - (t * t * k) / 4;
}

const NEEDLE_PTS = [[-20, -40], [-10, -27], [-7, -19.1], [-5, -12.2], [-3, -3.4], [0, 14.2], [3, 39]];
/** VU value → needle angle in degrees from vertical (positive to the right). */
export function needleAngle(v) {
  const x = clamp(isNum(v) ? v : -20, -20, 3);
  for (let i = 1; i < NEEDLE_PTS.length; i++) {
    const [x1, a1] = NEEDLE_PTS[i];
    if (x <= x1) {
      const [x0, a0] = NEEDLE_PTS[i - 1];
      return a0 + ((x - x0) / (x1 - x0)) * (a1 - a0);
    }
  }
  return 39;
}

// ---- verdicts -------------------------------------------------------------
// Each takes readings (null when there is none) and gives a neutral word for a
// missing one: a move is never advised from a value the meters do not have.

export const NO_SIGNAL = 'no signal';

export function stageInVerdict(inVu) {
  if (inVu === null || !isNum(inVu)) return { word: NO_SIGNAL, color: TEXT_2 };
  if (Math.abs(inVu) <= 1) return { word: '✓ staged', color: PINK_LABEL };
  if (inVu < -1) return { word: 'push input +' + (-inVu).toFixed(1), color: PINK };
  return { word: 'trim input ' + MINUS + inVu.toFixed(1), color: PINK };
}

export function stageOutVerdict(inVu, outLu) {
  if (!isNum(outLu)) return { word: NO_SIGNAL, color: TEXT_2 };
  if (Math.abs(outLu) <= 1) {
    return { word: isNum(inVu) && Math.abs(inVu - outLu) <= 0.5 ? '✓ MATCHED' : '✓ ON TARGET', color: PINK_LABEL };
  }
  return { word: outLu < -1 ? 'LOW' : 'HOT', color: PINK };
}

export const punchInWord = (p) => (!isNum(p) ? DASH : p >= 12 ? '✓ open' : p >= 8 ? '· moderate' : '↓ tight');

export function punchOutWord(punchIn, punchOut) {
  if (!isNum(punchIn) || !isNum(punchOut)) return DASH;
  const d = punchIn - punchOut;
  return d <= 1 ? '✓ kept' : '↓ ' + d.toFixed(1) + ' dB spent';
}

export const punchBar = (p) => (isNum(p) ? clamp((p / 20) * 100, 0, 100) : 0);

// A count of 0 is a reading like any other, silence included: only a count the
// meters do not have is a dash.
export function overTxt(over) {
  if (!isNum(over)) return { value: DASH, unit: '', color: TEXT_2 };
  if (over === 0) return { value: '0', unit: 'clean', color: TEXT_2 };
  return { value: String(over), unit: over === 1 ? 'over' : 'overs', color: PINK };
}

export function clipWord(gr) {
  if (!isNum(gr)) return DASH;
  return gr < 1 ? 'LIGHT' : gr < 3 ? 'TRIM' : gr < 6 ? 'CUT' : 'SLAM';
}

export function limitWord(gr) {
  if (!isNum(gr)) return DASH;
  return gr < 1 ? 'IDLE' : gr < 3 ? 'TOUCH' : gr < 6 ? 'HOLD' : gr < 12 ? 'LEAN' : 'WALL';
}

export const STAGE_OFF = 'OFF';
/** The word of a stage's card: how hard it works, or that it is switched out. */
export const stageWord = (on, gr, wordOf) => (on ? wordOf(gr) : STAGE_OFF);

export function loudVerdict(lufsI, targetLufs) {
  if (!isNum(lufsI)) return { word: DASH, hint: NO_SIGNAL };
  const diff = lufsI - targetLufs;
  if (Math.abs(diff) <= 0.5) return { word: 'ON TARGET', hint: '✓ on target' };
  if (diff < 0) return { word: 'LOW', hint: 'push gain +' + Math.abs(diff).toFixed(1) };
  return { word: 'HOT', hint: 'pull ' + MINUS + Math.abs(diff).toFixed(1) };
}

/**
 * Loudness units against the target, which is what the OUT needle reads: the
 * momentary loudness when the record has that key, else the integrated one;
 * null when that one is not a reading (m: the record, r: its readings).
 */
export function outLu(m, r, targetKey) {
  const t = targetOf(targetKey);
  const l = m.lufsM !== undefined ? r.lufsM : r.lufsI;
  return isNum(l) ? clamp(l - t.lufs, -20, 3) : null;
}

// ---- history ----------------------------------------------------------------

const grNum = (v) => (isNum(v) ? v : 0);

/** One history point from the current meter record. */
export function historyPoint(m) {
  const clip = Math.max(0, grNum(m.clipGrNow !== undefined ? m.clipGrNow : m.clipGr));
  const limit = Math.max(0, grNum(m.limGrNow !== undefined ? m.limGrNow : m.limGr));
  // Without an envelope the input peak stands in; without either the point rests at the floor.
  const env = isNum(m.env) ? m.env : isNum(m.inPk) ? clamp(m.inPk - 3, -30, 0) : -30;
  return { clip, limit, env };
}

/** Appends in place and drops the oldest points beyond the cap. */
export function pushHistory(hist, point) {
  hist.push(point);
  while (hist.length > HISTORY_MAX) hist.shift();
  return hist;
}

// ---- demo programme ---------------------------------------------------------

/** Synthetic meters for one sampler tick at demo time t (seconds). */
export function demoMeters(t, s) {
  const beat = (2 * t) % 1;
  const hit = Math.exp(-9 * beat);
  const p = -4.1 + s.inputGain;
  return {
    env: -14 + 10 * hit + 1.2 * Math.sin(0.7 * t),
    clipGr: s.clipOn ? Math.max(0, p - s.clip) * (0.6 + 0.35 * hit) : 0,
    limGr: s.limOn ? Math.max(0, 0.3 + 0.2 * s.limGain + 0.3 * hit) + (s.clipOn ? 0 : 1.4 * hit) : 0,
    inVu: -0.4 + 0.5 * Math.sin(1.3 * t) + 1.5 * hit,
    outVu: -0.2 + 0.3 * Math.sin(1.3 * t),
  };
}
