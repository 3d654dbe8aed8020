// Pure functions of the page: number texts, the clipper law, meter maps,
// verdicts, history, the parameter table and the ASSIST state machine.
// Nothing here touches the DOM, so all of it is unit-tested directly.
import {
  TARGETS, TARGET_KEYS, targetOf, ASSIST_CLIP, INTENSITIES, ASSIST_KEYS, STYLES, DITHERS,
  OS_LIVE, OS_RENDER, KNOBS, HISTORY_MAX, STEPS, SOFT, BINDS, FINE_DECIMALS,
} from './constants.js';
import { MINUS, DASH, isNum, dbTxt, numTxt, grTxt } from './format.js';
import { readings } from './readings.js';

export { MINUS, DASH, isNum, dbTxt, numTxt, grTxt };

export const PINK = '#D4537E';
export const PINK_LABEL = '#ED93B1';
export const PINK_LED = '#F4C0D1';
export const TEXT_2 = '#B4B4B4';

export const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
// Adding 0 turns −0 into 0, so a rounded value never goes out as "-0".
export const round2 = (v) => Math.round(v * 100) / 100 + 0;
export const round1 = (v) => Math.round(v * 10) / 10 + 0;

/** The clipper's transfer law in dB: input level → output level. */
export function clipLaw(inDb, c, soft, on = true) {
  if (!on) return inDb;
  const k = (soft / 100) * 8;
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

/** What ASSIST would propose from the page's own state when no feed is live. */
export function demoProposal(s) {
  const depth = ASSIST_CLIP[s.assistInt];
  const t = targetOf(s.target);
  // Without a reading a knob keeps its value: the demo never proposes from a missing level.
  const r = readings(s.m);
  const inputGain = r.inVu === null ? s.inputGain : clamp(s.inputGain - r.inVu, -12, 12);
  return {
    inputGain,
    clip: clamp(-4.1 + inputGain - depth, -24, 0),
    limGain: r.lufsI === null ? s.limGain : clamp(s.limGain + (t.lufs - r.lufsI) + 0.5 * depth, 0, 24),
  };
}

// ---- knobs and slider ---------------------------------------------------------

/** Range of a continuous control: a knob or the SOFT slider. */
export const rangeOf = (key) => (key === 'soft' ? SOFT : KNOBS[key]);

/**
 * A value as the parameter takes it: clamped and on its step. `snap` (drags)
 * pulls a bipolar knob to exactly 0 near it; steps must not, or a fine step
 * away from 0 would never leave it.
 */
export function settle(key, v, snap = false) {
  const k = rangeOf(key);
  const step = STEPS[key].step;
  let out = clamp(v, k.min, k.max);
  if (snap && k.bipolar && Math.abs(out) < (0.6 * (k.max - k.min)) / 200) out = 0;
  // Round through the step's decimals so 0.1 steps never read 2.3000000000000003.
  const dec = step >= 1 ? 0 : Math.round(-Math.log10(step));
  out = Number((Math.round(out / step) * step).toFixed(dec));
  return out + 0;
}

/** Unsettled value under a drag: 160 px cover the range (times `scale`), up increases. */
export function dragRaw(key, startVal, startY, y, scale = 1) {
  const k = rangeOf(key);
  return clamp(startVal + ((startY - y) / 160) * (k.max - k.min) * scale, k.min, k.max);
}

/** Value under a drag, settled. */
export const dragValue = (key, startVal, startY, y, scale = 1) => settle(key, dragRaw(key, startVal, startY, y, scale), true);

/**
 * One step of an arrow key: dir +1 / −1, `fine` for Shift, `page` for
 * PageUp/PageDown (ten steps). Home and End are the range ends.
 */
export function stepValue(key, v, dir, { fine = false, page = false } = {}) {
  const st = STEPS[key];
  const size = (fine ? st.fine : st.arrow) * (page ? 10 : 1);
  return settle(key, v + dir * size);
}

/** One wheel notch: dir +1 / −1, `fine` for the finer notch. */
export function notchValue(key, v, dir, fine = false) {
  const st = STEPS[key];
  return settle(key, v + dir * (fine ? st.notchFine : st.notch));
}

/**
 * What a wheel event asks for: { dir, fine } or null. Up and left turn a value
 * up. A sideways wheel is the fine wheel: GTK's WebKit delivers Shift+wheel as
 * a horizontal scroll, with or without the Shift flag.
 */
export function wheelNotch({ deltaX = 0, deltaY = 0, shiftKey = false }) {
  if (deltaY) return { dir: deltaY < 0 ? 1 : -1, fine: !!shiftKey };
  if (deltaX) return { dir: deltaX < 0 ? 1 : -1, fine: true };
  return null;
}

const TYPED_RE = /^([+-]?(?:\d+(?:[.,]\d*)?|[.,]\d+))\s*([a-z%]*)$/i;
/**
 * A typed value in the control's unit: "−3.5", "-3.5 dB", "12ms", "auto" for
 * RELEASE. Returns { value } or { error } — out of range is refused, not clamped.
 */
export function parseTyped(key, text) {
  const k = rangeOf(key);
  const unit = STEPS[key].unit;
  const t = String(text).trim().replace(/\u2212/g, '-');
  if (key === 'release' && /^auto$/i.test(t)) return { value: 0 };
  const m = TYPED_RE.exec(t);
  if (!m || (m[2] && m[2].toLowerCase() !== unit.toLowerCase() && !(unit === 'dB' && /^db(fs|tp)?$/i.test(m[2])))) {
    return { error: 'not a number in ' + unit };
  }
  const v = Number(m[1].replace(',', '.'));
  if (!Number.isFinite(v)) return { error: 'not a number in ' + unit };
  if (v < k.min || v > k.max) return { error: numTxt(k.min, 0) + ' to ' + numTxt(k.max, 0) + ' ' + unit };
  return { value: settle(key, v) };
}

/** What a screen reader says for a value, in the control's unit (`fine`: as knobText). */
export function valueText(key, v, fine = false) {
  if (key === 'soft') return Math.round(v) + ' %';
  const t = knobText(key, v, fine).text;
  return key === 'lookahead' || key === 'release' ? t : t + ' dB';
}

/** The right-click menu's reset item, named by the value it sets. */
export const resetLabel = (key) => 'Reset to ' + valueText(key, rangeOf(key).reset);

const SEG_N = 33;
const SEG_STEP = 270 / (SEG_N - 1);
const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
const LED = hex('#F4C0D1');
const DEEP = hex('#993556');
function shade(f) {
  const c = LED.map((a, i) => Math.round(a + (DEEP[i] - a) * f));
  return `rgb(${c[0]},${c[1]},${c[2]})`;
}
const SHADES = Array.from({ length: SEG_N }, (_, i) => shade(Math.abs(-135 + i * SEG_STEP) / 135));

/** Colours of the 33 ring segments of a knob at value v. */
export function knobSegments(key, v) {
  const k = KNOBS[key];
  let lo;
  let hi;
  if (k.bipolar) {
    const a = (v / Math.max(Math.abs(k.min), k.max)) * 135;
    lo = Math.min(0, a);
    hi = Math.max(0, a);
  } else {
    lo = -135;
    hi = -135 + ((v - k.min) / (k.max - k.min)) * 270;
  }
  const tol = 0.62 * SEG_STEP;
  const out = new Array(SEG_N);
  for (let i = 0; i < SEG_N; i++) {
    const ang = -135 + i * SEG_STEP;
    const lit = ang >= lo - tol && ang <= hi + tol;
    out[i] = lit ? SHADES[i] : '#4F4F4F';
  }
  if (k.bipolar) {
    const zero = Math.abs(v) <= 0.001 * Math.max(Math.abs(k.min), k.max);
    out[(SEG_N - 1) / 2] = zero ? '#ED93B1' : '#727272';
  }
  return out;
}
export const SEGMENT_ANGLES = Array.from({ length: SEG_N }, (_, i) => -135 + i * SEG_STEP);

/** Centre text of a knob; `fine` while it is fine-adjusted, when a knob that can shows its finer digit. */
export function knobText(key, v, fine = false) {
  if (key === 'lookahead') return { text: v.toFixed(1) + ' ms', color: null };
  // AUTO is exactly 0: any other value is a release time the limiter uses.
  if (key === 'release') return v === 0 ? { text: 'AUTO', color: PINK_LED } : { text: Math.max(1, Math.round(v)) + ' ms', color: null };
  return { text: dbTxt(v, fine && FINE_DECIMALS[key] ? FINE_DECIMALS[key] : 1), color: null };
}

export const softFromX = (x, left, width) => clamp(Math.round(((x - left) / width) * 100), 0, 100);

// ---- tooltip ------------------------------------------------------------------

/** Anchor of the tooltip box for an element, both rectangles relative to the same origin. */
export function tipPlacement(el, root) {
  const cx = clamp(el.left + el.width / 2 - root.left, 114, root.width - 114);
  const top = el.top - root.top;
  const below = top < 120;
  return { tipX: Math.round(cx), tipY: Math.round(below ? top + el.height + 8 : top - 8), tipBelow: below };
}

// ---- MG.setParam ----------------------------------------------------------------

const pick = (list, v) => {
  if (typeof v === 'number') return Number.isInteger(v) && v >= 0 && v < list.length ? list[v] : undefined;
  return list.includes(v) ? v : undefined;
};
const numIn = (v, lo, hi) => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? clamp(n, lo, hi) : undefined;
};
const FLOATS = Object.fromEntries(
  Object.entries(BINDS).map(([key, bind]) => [bind, [key, rangeOf(key).min, rangeOf(key).max]]));
const BOOLS = { 'clip.on': 'clipOn', 'limit.on': 'limOn', 'os.global': 'global', 'help.tooltips': 'tooltips' };
const CHOICES = { dither: ['dither', DITHERS], 'os.live': ['osLive', OS_LIVE], 'os.render': ['osRender', OS_RENDER] };

/** Selecting a target also moves the ceiling to the target's own. */
export const targetPatch = (key) => ({ target: key, ceiling: targetOf(key).ceiling });

/**
 * The state change for a value received from the native side, or null when the
 * bind or value is not one the page takes.
 */
export function paramPatch(state, bind, value) {
  if (bind in FLOATS) {
    const [key, lo, hi] = FLOATS[bind];
    const v = numIn(value, lo, hi);
    return v === undefined ? null : { [key]: v };
  }
  if (bind in BOOLS) return { [BOOLS[bind]]: !!value };
  if (bind in CHOICES) {
    const [key, list] = CHOICES[bind];
    const v = pick(list, value);
    return v === undefined ? null : { [key]: v };
  }
  switch (bind) {
    case 'assist.intensity': {
      const v = typeof value === 'number' ? pick(INTENSITIES, value) : typeof value === 'string' ? pick(INTENSITIES, value.toUpperCase()) : undefined;
      return v === undefined ? null : { assistInt: v };
    }
    case 'target': {
      const v = pick(TARGET_KEYS, value);
      return v === undefined ? null : targetPatch(v);
    }
    case 'limit.style': {
      const v = pick(STYLES, value);
      return v === undefined ? null : { style: v };
    }
    case 'delta':
      return { delta: !!value, clipDelta: false, limDelta: false };
    case 'clip.delta':
      return { clipDelta: !!value, delta: false, limDelta: false };
    case 'limit.delta':
      return { limDelta: !!value, delta: false, clipDelta: false };
    case 'layer.clip':
    case 'layer.limit':
    case 'layer.wave':
      return { layers: { ...state.layers, [bind.slice(6)]: !!value } };
    default:
      // skin and vu.ref are fixed on this page; anything else is unknown.
      return null;
  }
}

// ---- delta buttons ------------------------------------------------------------

export const DELTA_ORDER = [
  ['clipDelta', 'clip.delta'],
  ['limDelta', 'limit.delta'],
  ['delta', 'delta'],
];

/** Pressing one delta button: the state change and the messages, in order. */
export function deltaPress(state, key) {
  const own = DELTA_ORDER.find(([k]) => k === key);
  const on = !state[key];
  if (!on) return { patch: { [key]: false }, send: [[own[1], false]] };
  const patch = {};
  const send = [[own[1], true]];
  for (const [k, b] of DELTA_ORDER) {
    if (k === key) continue;
    patch[k] = false;
    send.push([b, false]);
  }
  patch[key] = true;
  return { patch, send };
}

// ---- ASSIST ---------------------------------------------------------------------

// A press starts afresh: what the last run heard, or why it failed, is gone.
const ASSIST_FRESH = { assistHeard: null, assistWhy: '' };

/** The ASSIST button press. timer: 'start' | 'cancel' | null. */
export function assistPress(assist) {
  if (assist === 'listening') {
    return { patch: { assist: 'idle', ...ASSIST_FRESH }, send: [['assist.cancel', 1]], timer: 'cancel', clearTouched: false };
  }
  if (assist === 'set') {
    return { patch: { assist: 'idle', assistStale: false, ...ASSIST_FRESH }, send: [], timer: null, clearTouched: true };
  }
  return {
    patch: { assist: 'listening', assistStale: false, menuOpen: null, ...ASSIST_FRESH },
    send: [['assist.run', 1]],
    timer: 'start',
    clearTouched: true,
  };
}

const secondsIn = (seconds) => isNum(seconds) && seconds >= 0;
/** The { heard, planned } of a listening report, or null when it has none. */
export function listeningProgress(detail) {
  if (!detail || typeof detail !== 'object' || !secondsIn(detail.heard) || !secondsIn(detail.planned)) return null;
  return { heard: detail.heard, planned: detail.planned };
}

/** The reason of an idle report, or '' when it gives none. */
export function idleReason(detail) {
  const why = detail && typeof detail === 'object' ? detail.why : undefined;
  return typeof why === 'string' ? why.trim() : '';
}

/**
 * MG.setAssist(state, detail): the state change, or null for a state the page
 * does not take (only the native side's two). Listening may carry how much has
 * been heard; idle may carry why the run ended without a proposal. A report
 * without its detail keeps what the page shows.
 */
export function assistFromNative(st, detail) {
  if (st === 'listening') {
    const heard = listeningProgress(detail);
    return heard ? { assist: 'listening', assistHeard: heard, assistWhy: '' } : { assist: 'listening', assistWhy: '' };
  }
  if (st === 'idle') {
    const why = idleReason(detail);
    return why ? { assist: 'idle', assistHeard: null, assistWhy: why } : { assist: 'idle', assistHeard: null };
  }
  return null;
}

/** Beside the ASSIST button while it listens: how much it has heard of what it plans to. */
export function heardTxt(state) {
  const progress = state.assist === 'listening' ? state.assistHeard : null;
  return progress ? 'heard ' + progress.heard.toFixed(1) + ' / ' + progress.planned.toFixed(1) + ' s' : '';
}

/** Beside the ASSIST button while idle: why the last run ended without a proposal. */
export const whyTxt = (state) => (state.assist === 'idle' ? state.assistWhy || '' : '');

/** The proposal of an MG.assistResult record, or null when the page is not listening. */
export function acceptResult(state, rec) {
  if (state.assist !== 'listening' || !rec || typeof rec !== 'object') return null;
  const take = (key, alt, cur) => {
    const v = rec[key] !== undefined ? rec[key] : rec[alt];
    const k = KNOBS[key === 'limGain' ? 'limGain' : key];
    return isNum(v) ? clamp(v, k.min, k.max) : cur;
  };
  return {
    inputGain: take('inputGain', 'input.gain', state.inputGain),
    clip: take('clip', 'clip.threshold', state.clip),
    limGain: take('limGain', 'limit.gain', state.limGain),
  };
}

export const easeOut = (k) => 1 - (1 - k) ** 3;
export const glideAt = (from, to, k) => from + (to - from) * easeOut(clamp(k, 0, 1));

/** A hand move on a knob: whether it makes the applied proposal stale. */
export const makesStale = (assist, key) => assist === 'set' && ASSIST_KEYS.includes(key);

export function ringOpacity(state, key, touched) {
  if (!ASSIST_KEYS.includes(key)) return 0;
  if (state.assist === 'listening') return 0.4;
  if (state.assist === 'set' && !state.assistStale && !touched.has(key)) return 1;
  return 0;
}

/** Highlight, dot and glow of the ASSIST button at time now (ms). */
export function assistGlow(state, now) {
  const listening = state.assist === 'listening';
  const pulse = 0.5 + 0.5 * Math.sin(7 * (now / 1000));
  const flash = Math.max(0, 1 - (now - state.asFlashAt) / 450);
  return {
    overlay: listening ? 0.12 + 0.28 * pulse : 0.8 * flash,
    dot: listening ? 0.3 + 0.7 * pulse : 1,
    glow: 0.3 + 0.3 * (listening ? pulse : flash),
  };
}

export const ASSIST_LABEL = { idle: 'ASSIST', listening: 'LISTENING…', set: 'ASSIST ✓' };

export { TARGETS };
