// Pure functions of ASSIST: the button's state machine, what the native side
// reports, the proposal's glide and rings, and the demo's proposal.
// Nothing here touches the DOM, so all of it is unit-tested directly.
import {
  TARGETS, targetOf, ASSIST_CLIP, ASSIST_KEYS, KNOBS,
} from './constants.js';
import { isNum } from './format.js';
import { readings } from './readings.js';
import { clamp } from './basics.js';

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
