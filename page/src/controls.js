// Pure functions of the controls: knob and slider values and their texts,
// typed input, the tooltip's place, values from the native side
// (MG.setParam) and the delta buttons.
// Nothing here touches the DOM, so all of it is unit-tested directly.
import {
  TARGET_KEYS, targetOf, INTENSITIES, KNOBS, STEPS, SOFT, FINE_DECIMALS, PARAMETER_BY_BIND, pageChoices,
  OS_LIVE, OS_LIVE_MENU,
} from './constants.js';
import { dbTxt, numTxt } from './format.js';
import { PINK_LED, clamp } from './basics.js';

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
  // Times carry their unit in the knob's own text; levels are read in dB.
  return STEPS[key].unit === 'ms' ? t : t + ' dB';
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
// The page's own switch, not a parameter.
const PAGE_SWITCHES = { 'help.tooltips': 'tooltips' };

/** Selecting a target also moves the ceiling to the target's own. */
export const targetPatch = (key) => ({ target: key, ceiling: targetOf(key).ceiling });

/**
 * The state change for a value received from the native side, or null when the
 * bind or value is not one the page takes.
 */
export function paramPatch(state, bind, value) {
  switch (bind) {
    case 'assist.intensity': {
      const v = typeof value === 'number' ? pick(INTENSITIES, value) : typeof value === 'string' ? pick(INTENSITIES, value.toUpperCase()) : undefined;
      return v === undefined ? null : { assistInt: v };
    }
    case 'target': {
      const v = pick(TARGET_KEYS, value);
      return v === undefined ? null : targetPatch(v);
    }
    // The live menu has no "Off": a number indexes 2× to 16×; only the
    // native side's token "Off" (live oversampling switched off) shows Off.
    case 'os.live': {
      const v = typeof value === 'number' ? pick(OS_LIVE_MENU, value) : pick(OS_LIVE, value);
      return v === undefined ? null : { osLive: v };
    }
    // The three deltas exclude each other.
    case 'delta':
      return { delta: !!value, clipDelta: false, limDelta: false };
    case 'clip.delta':
      return { clipDelta: !!value, delta: false, limDelta: false };
    case 'limit.delta':
      return { limDelta: !!value, delta: false, clipDelta: false };
    default:
      break;
  }
  if (bind in PAGE_SWITCHES) return { [PAGE_SWITCHES[bind]]: !!value };
  // skin and vu.ref are fixed on this page; anything else but a parameter is unknown.
  const p = PARAMETER_BY_BIND[bind];
  if (!p) return null;
  const v = p.kind === 'float' ? numIn(value, p.min, p.max) : p.kind === 'bool' ? !!value : pick(pageChoices(p), value);
  if (v === undefined) return null;
  const [key, member] = p.key.split('.');
  return member ? { [key]: { ...state[key], [member]: v } } : { [key]: v };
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
