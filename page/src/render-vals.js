// renderVals: every value the template shows, derived from the state record and
// the component's plain members (history, scope pair, touched set, clock).
import {
  TARGETS, targetOf, KNOBS, STYLES, OS_LIVE_MENU, OS_RENDER, DITHERS, INTENSITIES, ASSIST_CLIP,
  HISTORY_MAX, TIPS, CLIP_KNEE_HALF_WIDTH_DB,
} from './constants.js';
import {
  clamp, dbTxt, numTxt, clipLaw, needleAngle, stageInVerdict, stageOutVerdict, punchInWord,
  punchOutWord, punchBar, overTxt, clipWord, limitWord, loudVerdict, outLu, knobSegments,
  knobText, ringOpacity, assistGlow, ASSIST_LABEL, isNum, grTxt, valueText, stageWord, heardTxt, whyTxt, resetLabel,
} from './logic.js';
import { readings } from './readings.js';
import { levelTxt } from './format.js';

const oneDecimal = (v) => (Math.round(v * 10) / 10).toString();

// ---- transfer glass: 248 × 248, both axes −24..0 dBFS ----
export const tx = (db) => 24 + ((db + 24) / 24) * 212;
export const ty = (db) => 224 - ((db + 24) / 24) * 212;
const CURVE_N = 97;

export function transferCurve(c, soft, on) {
  let d = '';
  for (let i = 0; i < CURVE_N; i++) {
    const x = -24 + (i / (CURVE_N - 1)) * 24;
    const y = clamp(clipLaw(x, c, soft, on), -24, 0);
    d += (i ? 'L' : 'M') + oneDecimal(tx(x)) + ' ' + oneDecimal(ty(y));
  }
  return d;
}

/** Filled area from the bottom edge of the transfer glass, points spread from x 24 to 236. */
export function waveArea(values) {
  const n = values.length;
  if (!n) return '';
  let d = 'M24 224';
  for (let i = 0; i < n; i++) {
    const x = n === 1 ? 24 : 24 + (i / (n - 1)) * 212;
    const v = isNum(values[i]) ? values[i] : -24;
    d += 'L' + oneDecimal(x) + ' ' + oneDecimal(ty(clamp(v, -24, 0)));
  }
  return d + 'L' + (n === 1 ? '24' : '236') + ' 224Z';
}

/** The top edge of a filled area (for the pink outline of the output). */
export function waveEdge(values) {
  const n = values.length;
  let d = '';
  for (let i = 0; i < n; i++) {
    const x = n === 1 ? 24 : 24 + (i / (n - 1)) * 212;
    const v = isNum(values[i]) ? values[i] : -24;
    d += (i ? 'L' : 'M') + oneDecimal(x) + ' ' + oneDecimal(ty(clamp(v, -24, 0)));
  }
  return d;
}

// ---- reduction glass: 484 × 248, newest point at the right ----
export const rx = (i, n) => 8 + ((HISTORY_MAX - n + i) / (HISTORY_MAX - 1)) * 444;
export const reductionY = (db) => 24 + (Math.min(15, db) / 15) * 208;
export const envY = (env) => 24 + (-clamp(env, -30, 0) / 30) * 208;

// x texts of a history of n points; n is 222 once the history is full.
const xsCache = {};
const xsFor = (n) => xsCache[n] || (xsCache[n] = Array.from({ length: n }, (_, i) => oneDecimal(rx(i, n))));

/** Area between the top edge and a trace. */
function areaFromTop(hist, valueOf) {
  const n = hist.length;
  if (!n) return '';
  const xs = xsFor(n);
  let d = 'M' + xs[0] + ' 24';
  for (let i = 0; i < n; i++) d += 'L' + xs[i] + ' ' + oneDecimal(reductionY(valueOf(hist[i])));
  return d + 'L' + xs[n - 1] + ' 24Z';
}
export const clipArea = (hist) => areaFromTop(hist, (p) => p.clip);
export const limitArea = (hist) => areaFromTop(hist, (p) => p.clip + p.limit);
export function envArea(hist) {
  const n = hist.length;
  if (!n) return '';
  const xs = xsFor(n);
  let d = 'M' + xs[0] + ' 232';
  for (let i = 0; i < n; i++) d += 'L' + xs[i] + ' ' + oneDecimal(envY(isNum(hist[i].env) ? hist[i].env : -30));
  return d + 'L' + xs[n - 1] + ' 232Z';
}

// ---- LUFS bar: 194-high drawing, 0 to −30 LUFS ----
export const lufsY = (v) => 10 + (-clamp(v, -30, 0) / 30) * 174;
const LUFS_BOTTOM = 184;

// Single-entry caches: most renders change only the meters, so the knob rings,
// the transfer law and the scope traces are usually the same as last time.
function memo1(fn) {
  let lastArgs = null;
  let last;
  return (...args) => {
    if (lastArgs && args.length === lastArgs.length && args.every((a, i) => a === lastArgs[i])) return last;
    lastArgs = args;
    last = fn(...args);
    return last;
  };
}
const segMemo = {};
const knobSegs = (key, v) => (segMemo[key] || (segMemo[key] = memo1(knobSegments)))(key, v);
const curveMemo = memo1(transferCurve);
const scopePaths = memo1((inWave, outWave) => ({ inArea: waveArea(inWave), outArea: waveArea(outWave), outEdge: waveEdge(outWave) }));
const SCALES = {
  lufs: Array.from({ length: 11 }, (_, i) => ({ y: lufsY(-3 * i), label: numTxt(-3 * i, 0) })),
  reduction: [0, 3, 6, 9, 12, 15].map((d) => ({ y: reductionY(d), label: numTxt(-d, 0) })),
};

/** A ceiling with the hundredths a fine adjustment gave it, else one decimal. */
export const ceilingTxt = (db) => dbTxt(db, isNum(db) && Math.round(db * 100) % 10 !== 0 ? 2 : 1);

// The ceiling in force, not the target's own: the limiter holds the knob's value.
const targetLine = (target, ceiling) => dbTxt(target.lufs) + ' LUFS · ' + ceilingTxt(ceiling) + ' dBTP';
export const CEILING_BY_HAND = 'set by hand';
// Ceilings are on a 0.01 dB step; anything closer than half of it is the target's own.
const byHand = (target, ceiling) => Math.abs(ceiling - target.ceiling) >= 0.005;

/** The live oversampling menu: Off among the choices only while it is the one in force. */
const osLiveItems = (current) => (OS_LIVE_MENU.includes(current) ? OS_LIVE_MENU : [current, ...OS_LIVE_MENU]);
const short5 = (s) => s.slice(0, 5).toUpperCase();

/** Every knob: its value, text, ring and the menus and fields open on it. */
function knobVals(s, touched) {
  const knobs = {};
  for (const key of Object.keys(KNOBS)) {
    const v = s[key];
    const fine = s.fineKey === key;
    const kt = knobText(key, v, fine);
    knobs[key] = {
      value: v,
      text: kt.text,
      color: kt.color,
      fine,
      segs: knobSegs(key, v),
      ring: ringOpacity(s, key, touched),
      valueText: valueText(key, v, fine),
      resetLabel: resetLabel(key),
      edit: s.edit && s.edit.key === key ? s.edit : null,
      ctx: s.ctxKey === key,
    };
  }
  return knobs;
}

const softVals = (s) => ({
  value: s.soft,
  text: String(Math.round(s.soft)),
  pct: clamp(s.soft, 0, 100),
  valueText: valueText('soft', s.soft),
  resetLabel: resetLabel('soft'),
  edit: s.edit && s.edit.key === 'soft' ? s.edit : null,
  ctx: s.ctxKey === 'soft',
});

/** The meters: the VU needles and stage verdicts, the level readouts, LUFS and the stage cards. */
function meterVals(s, r, t) {
  const shortLufs = s.m.lufsS !== undefined ? r.lufsS : r.lufsI;
  const lu = outLu(s.m, r, s.target);
  const inVerdict = stageInVerdict(r.inVu);
  const outVerdict = stageOutVerdict(r.inVu, lu);
  const inPeakVu = r.inPk === null ? null : r.inPk + 18;
  const tpMax = r.tpL === null ? r.tpR : r.tpR === null ? r.tpL : Math.max(r.tpL, r.tpR);
  const outPeak = tpMax === null ? null : clamp(tpMax - t.ceiling, -20, 3);
  const loud = loudVerdict(r.lufsI, t.lufs);
  return {
    vuIn: {
      caption: 'IN',
      angle: needleAngle(r.inVu),
      peakAngle: needleAngle(inPeakVu),
      peakOpacity: inPeakVu !== null && inPeakVu > -18 ? 0.7 : 0.2,
      overOpacity: r.inVu !== null && r.inVu > 0 ? 1 : 0.35,
    },
    vuOut: {
      caption: 'OUT · ' + t.label,
      angle: needleAngle(lu),
      peakAngle: needleAngle(outPeak),
      peakOpacity: outPeak === null ? 0.2 : 0.7,
      overOpacity: lu !== null && lu > 0 ? 1 : 0.35,
    },
    stageIn: { value: levelTxt(r.inVu), unit: 'VU', word: inVerdict.word, color: inVerdict.color },
    stageOut: { value: dbTxt(lu), unit: 'LU', word: outVerdict.word, color: outVerdict.color },
    inPeak: levelTxt(r.inPk),
    inRms: levelTxt(r.inRms),
    punchIn: { value: numTxt(r.punchIn), word: punchInWord(r.punchIn), bar: punchBar(r.punchIn) },
    punchOut: { value: numTxt(r.punchOut), word: punchOutWord(r.punchIn, r.punchOut), bar: punchBar(r.punchOut) },
    tp: levelTxt(r.tpL) + ' / ' + levelTxt(r.tpR),
    // Two-digit true peaks on both channels need the readout's compact size to keep the unit inside.
    tpLong: (levelTxt(r.tpL) + levelTxt(r.tpR)).length > 9,
    over: overTxt(r.over),
    lufs: {
      caption: 'LUFS · ' + t.label,
      // No integrated loudness: an empty bar, not a full one.
      barY: r.lufsI === null ? LUFS_BOTTOM : lufsY(r.lufsI),
      shortY: (shortLufs === null ? LUFS_BOTTOM : lufsY(shortLufs)) - 1.5,
      shortOpacity: shortLufs === null ? 0 : 1,
      targetY: lufsY(t.lufs),
      value: levelTxt(r.lufsI),
      lra: 'INTEGRATED · LRA ' + numTxt(r.lra),
    },
    cards: {
      clip: { value: grTxt(r.clipGr), unit: 'dB', word: stageWord(s.clipOn, r.clipGr, clipWord), hint: '', off: !s.clipOn },
      limit: { value: grTxt(r.limGr), unit: 'dB', word: stageWord(s.limOn, r.limGr, limitWord), hint: '', off: !s.limOn },
      loud: { value: levelTxt(r.lufsI), unit: 'LUFS', word: loud.word, hint: loud.hint, off: false },
      opacity: s.assistStale ? 0.55 : 1,
    },
  };
}

/** The transfer glass: the clipper's law, its knee, the peak line and the waveform through it. */
function transferVals(s, r, history, scope) {
  const c = s.clip;
  const k = (s.soft / 100) * CLIP_KNEE_HALF_WIDTH_DB;
  let wave;
  if (scope) {
    wave = scopePaths(scope[0], scope[1]);
  } else {
    const inWave = history.map((p) => p.env);
    const outWave = inWave.map((v) => clipLaw(v, c, s.soft, s.clipOn));
    wave = { inArea: waveArea(inWave), outArea: waveArea(outWave), outEdge: waveEdge(outWave) };
  }
  return {
    curve: curveMemo(c, s.soft, s.clipOn),
    kneeTop: ty(c),
    kneeHeight: ty(c - k) - ty(c),
    dotX: tx(c - k),
    dotY: ty(c - k),
    clipY: ty(c),
    clipLabel: 'CLIP ' + dbTxt(c) + ' dBFS',
    pkY: ty(clamp(r.inPk === null ? -24 : r.inPk, -24, 0)),
    pkOpacity: r.inPk === null ? 0 : 1,
    pkLabel: 'PK ' + levelTxt(r.inPk) + ' dBFS',
    inArea: wave.inArea,
    outArea: wave.outArea,
    outEdge: wave.outEdge,
  };
}

const reductionVals = (s, history) => ({
  clip: clipArea(history),
  limit: limitArea(history),
  wave: envArea(history),
  clipOpacity: s.layers.clip ? 1 : 0,
  limitOpacity: s.layers.limit ? 1 : 0,
  waveOpacity: s.layers.wave ? 1 : 0,
  lampClip: s.layers.clip ? '#ED93B1' : '#3d3d3d',
  lampLimit: s.layers.limit ? '#8E2F50' : '#3d3d3d',
  lampWave: s.layers.wave ? '#9a9a9a' : '#3d3d3d',
  ceilingLabel: 'CEILING ' + ceilingTxt(s.ceiling) + ' dBTP',
});

/** The switches, choices and menus as they stand. */
const controlVals = (s, t) => ({
  lamps: {
    clip: s.clipOn ? '#F4C0D1' : '#3d3d3d',
    limit: s.limOn ? '#F4C0D1' : '#3d3d3d',
    delta: s.delta ? '#E2789C' : '#3d3d3d',
  },
  deltaOn: { clip: s.clipDelta, limit: s.limDelta, main: s.delta },
  global: s.global,
  tooltipsOn: s.tooltips,
  clipperDim: s.clipOn ? 1 : 0.45,
  limiterDim: s.limOn ? 1 : 0.45,
  style: s.style,
  styles: STYLES.map((v) => ({ value: v, label: short5(v), on: s.style === v })),
  targets: TARGETS.map((x) => ({ value: x.key, label: x.label, on: s.target === x.key })),
  targetLine: targetLine(t, s.ceiling),
  targetMark: byHand(t, s.ceiling) ? CEILING_BY_HAND : '',
  menus: {
    osLive: { value: s.osLive, items: osLiveItems(s.osLive).map((choice) => ({ value: choice, on: choice === s.osLive })) },
    osRender: { value: s.osRender, items: OS_RENDER.map((v) => ({ value: v, on: v === s.osRender })) },
    dither: { value: s.dither, items: DITHERS.map((v) => ({ value: v, on: v === s.dither })) },
    open: s.menuOpen,
  },
});

function assistVals(s, now) {
  const glow = assistGlow(s, now);
  return {
    label: ASSIST_LABEL[s.assist] || 'ASSIST',
    heard: heardTxt(s),
    why: whyTxt(s),
    state: s.assist,
    overlay: glow.overlay,
    dot: glow.dot,
    glow: glow.glow,
    targets: TARGETS.map((x) => ({ value: x.key, label: x.label, detail: dbTxt(x.lufs) + ' LUFS', on: s.target === x.key })),
    intensities: INTENSITIES.map((v) => ({ value: v, label: v, detail: ASSIST_CLIP[v] + ' dB clip', on: s.assistInt === v })),
  };
}

function tipVals(s) {
  const entry = s.tooltips && s.tipKey ? TIPS[s.tipKey] : null;
  return entry ? { show: true, title: entry[0], text: entry[1], x: s.tipX, y: s.tipY, below: s.tipBelow } : { show: false };
}

export function renderVals(s, ctx) {
  const { history = [], scope = null, now = 0, touched = new Set(), canUndo = false, canRedo = false } = ctx || {};
  // Every drawing and verdict reads the readings: null where the meters have
  // no value, so nothing is drawn or judged from a number put in its place.
  const r = readings(s.m);
  const t = targetOf(s.target);
  return {
    knobs: knobVals(s, touched),
    soft: softVals(s),
    header: { canUndo, canRedo, ab: s.abSlot },
    ...meterVals(s, r, t),
    transfer: transferVals(s, r, history, scope),
    reduction: reductionVals(s, history),
    ...controlVals(s, t),
    assist: assistVals(s, now),
    tip: tipVals(s),
    scales: SCALES,
  };
}
