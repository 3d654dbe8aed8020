// The page's settings as the parameters see them (bind → value), and the two
// records built on them: the undo history and the A/B comparison. Both only
// ever produce parameter messages; nothing here is kept in the saved state.
import { BINDS } from './constants.js';

// Every parameter the page sets, in the order a restore sends them: the
// target before the ceiling it implies, then the ceiling itself.
const FLOAT_BINDS = Object.entries(BINDS);
const OTHER = [
  ['clip.on', (s) => s.clipOn],
  ['limit.on', (s) => s.limOn],
  ['limit.style', (s) => s.style],
  ['target', (s) => s.target],
];
const AFTER = [
  ['delta', (s) => s.delta],
  ['clip.delta', (s) => s.clipDelta],
  ['limit.delta', (s) => s.limDelta],
  ['dither', (s) => s.dither],
  ['os.live', (s) => s.osLive],
  ['os.render', (s) => s.osRender],
  ['os.global', (s) => s.global],
  ['assist.intensity', (s) => s.assistInt],
  ['layer.clip', (s) => s.layers.clip],
  ['layer.limit', (s) => s.layers.limit],
  ['layer.wave', (s) => s.layers.wave],
];
const ALL = [...OTHER, ...FLOAT_BINDS.map(([key, bind]) => [bind, (s) => s[key]]), ...AFTER];

/** bind → value of every parameter the page sets. */
export function settingsOf(s) {
  const out = {};
  for (const [bind, get] of ALL) out[bind] = get(s);
  return out;
}

// A/B compares sound: the display layers, the shared oversampling link and
// ASSIST's intensity are not part of a setting.
const NOT_COMPARED = new Set(['layer.clip', 'layer.limit', 'layer.wave', 'os.global', 'assist.intensity']);
export const comparedOf = (s) => {
  const all = settingsOf(s);
  for (const b of NOT_COMPARED) delete all[b];
  return all;
};

const DELTAS = new Set(['delta', 'clip.delta', 'limit.delta']);

/**
 * The messages that take settings `from` to `to` (only binds present in `to`
 * and different in `from`), in restore order; a delta monitor that goes off
 * is sent before the one that comes on, so at most one is ever on.
 */
export function changesTo(from, to) {
  const out = [];
  for (const [bind] of ALL) {
    if (!(bind in to) || to[bind] === from[bind]) continue;
    out.push([bind, to[bind]]);
  }
  // The ceiling follows the target on the page; send it after the target so it lands as kept.
  if ('limit.ceiling' in to && out.some(([b]) => b === 'target') && !out.some(([b]) => b === 'limit.ceiling')) {
    out.push(['limit.ceiling', to['limit.ceiling']]);
  }
  const offs = out.filter(([b, v]) => DELTAS.has(b) && !v);
  const ons = out.filter(([b, v]) => DELTAS.has(b) && v);
  const rest = out.filter(([b]) => !DELTAS.has(b));
  const ceiling = rest.filter(([b]) => b === 'limit.ceiling');
  return [...rest.filter(([b]) => b !== 'limit.ceiling'), ...ceiling, ...offs, ...ons];
}

/** The part of `all` that differs from `base`: what an action changed. */
export function diffOf(base, all) {
  const out = {};
  for (const b in all) if (all[b] !== base[b]) out[b] = all[b];
  return out;
}

export const UNDO_DEPTH = 100;

/** Undo and redo of whole actions; each step holds the settings before and after. */
export class UndoHistory {
  constructor(depth = UNDO_DEPTH) {
    this.depth = depth;
    this.done = [];
    this.undone = [];
  }
  /** Records one action; nothing when it changed nothing. */
  push(before, after) {
    const a = diffOf(before, after);
    if (!Object.keys(a).length) return false;
    const b = {};
    for (const k in a) b[k] = before[k];
    this.done.push({ before: b, after: a });
    if (this.done.length > this.depth) this.done.shift();
    this.undone.length = 0;
    return true;
  }
  /** The settings to restore for an undo, or null. */
  undo() {
    const step = this.done.pop();
    if (!step) return null;
    this.undone.push(step);
    return step.before;
  }
  redo() {
    const step = this.undone.pop();
    if (!step) return null;
    this.done.push(step);
    return step.after;
  }
  get canUndo() {
    return this.done.length > 0;
  }
  get canRedo() {
    return this.undone.length > 0;
  }
}
