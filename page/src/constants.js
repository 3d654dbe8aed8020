// Fixed tables of the page. Keys, binds and texts are shared with the native
// bridge, so they must stay exactly as they are. Ranges, steps, choices,
// targets and intensities come from the plug-in's own table (generated/params.js).
import { PARAMETERS, TARGET_LEVELS, INTENSITY_DEPTHS, CLIP_KNEE_HALF_WIDTH_DB } from './generated/params.js';
import { MINUS } from './format.js';

const parameter = (id) => PARAMETERS.find((p) => p.id === id);
// A range as the tooltips write it: "±12 dB", "0 to +24 dB", "0 to −24 dBFS" (from the top).
const signed = (v, plus = false) => (v < 0 ? MINUS + -v : (plus && v > 0 ? '+' : '') + v);
const rangeText = (id, { fromTop = false, plus = false } = {}) => {
  const { min, max, unit } = parameter(id);
  if (min === -max) return `±${max} ${unit}`;
  const [from, to] = fromTop ? [max, min] : [min, max];
  return `${signed(from)} to ${signed(to, plus)} ${unit}`;
};

export { CLIP_KNEE_HALF_WIDTH_DB };
// The page's token of a choice: "Off" stays, "8x" is written "8×".
const token = (choice) => (choice === 'Off' ? choice : choice.replace(/x$/i, '×'));
/** A choice parameter's choices as the page names them: oversampling factors as tokens. */
export const pageChoices = (p) => (p.form === 'token' ? p.choices.map(token) : p.choices);
/** A parameter's raw value as the page holds it: a number, a switch as true or false, a choice as its name. */
export const pageValue = (p, raw) => {
  if (p.kind === 'bool') return raw >= 0.5;
  return p.kind === 'choice' ? pageChoices(p)[raw] : raw;
};
/** Every parameter by its page bind. */
export const PARAMETER_BY_BIND = Object.fromEntries(PARAMETERS.map((p) => [p.bind, p]));

// The page's own labels of the targets.
const TARGET_LABELS = { Streaming: 'STREAM', CD: 'CD', Hot: 'HOT' };
export const TARGETS = TARGET_LEVELS.map(({ key, lufs, ceiling }) => ({ key, lufs, ceiling, label: TARGET_LABELS[key] }));
export const TARGET_KEYS = TARGETS.map((t) => t.key);
export const targetOf = (key) => TARGETS.find((t) => t.key === key) || TARGETS[0];

export const ASSIST_CLIP = Object.fromEntries(INTENSITY_DEPTHS.map(({ key, db }) => [key, db]));
export const INTENSITIES = INTENSITY_DEPTHS.map(({ key }) => key);
export const ASSIST_KEYS = ['inputGain', 'clip', 'limGain'];

// The state key of each continuous control and the parameter behind it.
const CONTROLS = Object.fromEntries(PARAMETERS.filter((p) => p.kind === 'float').map((p) => [p.key, p.id]));
const rangeOf = (key) => {
  const { min, max } = parameter(CONTROLS[key]);
  return { min, max };
};

export const BINDS = Object.fromEntries(Object.entries(CONTROLS).map(([key, id]) => [key, parameter(id).bind]));

export const STYLES = parameter('limitStyle').choices;
export const DITHERS = parameter('dither').choices;
// Every live choice in the parameter's own order, so an index from the plug-in
// names the same choice here. The menu never suggests playing without
// oversampling: it offers Off only while the plug-in already runs Off.
export const OS_LIVE = pageChoices(parameter('osLive'));
export const OS_LIVE_MENU = OS_LIVE.filter((choice) => choice !== 'Off');
export const OS_RENDER = pageChoices(parameter('osRender'));

// Knob ranges, double-click values and whether the ring lights from the top.
export const KNOBS = {
  inputGain: { label: 'INPUT GAIN', ...rangeOf('inputGain'), reset: 0, bipolar: true, size: 96 },
  clip: { label: 'CLIP', ...rangeOf('clip'), reset: -6, bipolar: false, size: 80 },
  limGain: { label: 'GAIN', ...rangeOf('limGain'), reset: 0, bipolar: false, size: 80 },
  ceiling: { label: 'CEILING', ...rangeOf('ceiling'), reset: -1, bipolar: false, size: 80 },
  lookahead: { label: 'LOOKAHEAD', ...rangeOf('lookahead'), reset: 2, bipolar: false, size: 80 },
  release: { label: 'RELEASE', ...rangeOf('release'), reset: 0, bipolar: false, size: 80 },
  outputGain: { label: 'OUTPUT GAIN', ...rangeOf('outputGain'), reset: 0, bipolar: true, size: 96 },
};

// Steps of the continuous controls: `step` is the parameter's own resolution,
// `arrow` one arrow key, `fine` the same with Shift held; `notch` one wheel notch,
// about a fiftieth of the range so a few turns cross it, `notchFine` the same
// with Shift (or the sideways wheel). `unit` is what the value is written and
// typed in.
const stepOf = (key) => parameter(CONTROLS[key]).step;
const decimalsOf = (key) => parameter(CONTROLS[key]).decimals;
export const STEPS = {
  inputGain: { step: stepOf('inputGain'), arrow: 0.1, fine: 0.01, notch: 0.5, notchFine: 0.05, unit: 'dB' },
  clip: { step: stepOf('clip'), arrow: 0.1, fine: 0.01, notch: 0.5, notchFine: 0.05, unit: 'dB' },
  limGain: { step: stepOf('limGain'), arrow: 0.1, fine: 0.01, notch: 0.5, notchFine: 0.05, unit: 'dB' },
  ceiling: { step: stepOf('ceiling'), arrow: 0.1, fine: 0.01, notch: 0.1, notchFine: 0.01, unit: 'dB' },
  lookahead: { step: stepOf('lookahead'), arrow: 0.1, fine: 0.1, notch: 0.2, notchFine: 0.1, unit: 'ms' },
  release: { step: stepOf('release'), arrow: 10, fine: 1, notch: 20, notchFine: 1, unit: 'ms' },
  outputGain: { step: stepOf('outputGain'), arrow: 0.1, fine: 0.01, notch: 0.5, notchFine: 0.05, unit: 'dB' },
  soft: { step: stepOf('soft'), arrow: 1, fine: 1, notch: 2, notchFine: 1, unit: '%' },
};
// Knobs whose parameter holds more decimals than the knob shows: fine
// adjustment moves them by less than the shown digit, so it shows one more.
export const FINE_DECIMALS = Object.fromEntries(
  Object.keys(CONTROLS).filter((key) => key !== 'soft' && decimalsOf(key) > 1).map((key) => [key, decimalsOf(key)]));
// The extra digit stays this long after the last fine step, so slow fine
// notches do not flicker between one and two decimals.
export const FINE_HOLD_MS = 1500;
export const SOFT = { label: 'SOFT', ...rangeOf('soft'), reset: 25 };
// Held Shift or Ctrl makes a drag this many times finer.
export const FINE_FACTOR = 10;
// A wheel or key burst on one control is one action; it ends after this pause.
export const BURST_MS = 400;

export const HISTORY_MAX = 222;
export const FEED_TIMEOUT_MS = 1500;
export const SAMPLER_MS = 33;
export const GLIDE_MS = 600;
export const FLASH_MS = 450;
// With the plug-in present, ASSIST gives up on its own only after this long
// without a word from it: listening ends there after 16.5 s at most, and the
// search after it sends nothing until it has a proposal or a reason.
export const ASSIST_SILENCE_MS = 30000;
export const ASSIST_NO_ANSWER = 'no answer from the plug-in';
export const ASSIST_DEMO_MS = 3200;

export const INITIAL_METERS = {
  inVu: -0.4, inPk: -4.1, inRms: -18.3, punchIn: 14.2, outVu: -0.2,
  tpL: -1.0, tpR: -1.0, over: 0, lufsI: -13.2, lufsS: -12.4, lra: 5.1,
  punchOut: 11.8, clipGr: 2.4, limGr: 1.1,
};

/** Every parameter at its default, where the page's state record holds it. */
function parameterState() {
  const state = { layers: {} };
  for (const p of PARAMETERS) {
    const [key, member] = p.key.split('.');
    if (member) state[key][member] = pageValue(p, p.default);
    else state[key] = pageValue(p, p.default);
  }
  return state;
}

export const initialState = () => ({
  menuOpen: null,
  assist: 'idle',
  assistStale: false,
  asFlashAt: 0,
  // How much programme ASSIST has heard ({ heard, planned } seconds) while it
  // listens, and why the last run ended without a proposal.
  assistHeard: null,
  assistWhy: '',
  ...parameterState(),
  m: { ...INITIAL_METERS },
  tooltips: false,
  tipKey: null,
  tipX: 0,
  tipY: 0,
  tipBelow: false,
  // The field typing an exact value ({ key, error }), the control whose
  // right-click menu is open, the A/B slot being heard and a counter that
  // changes with the undo history.
  edit: null,
  ctxKey: null,
  abSlot: 'A',
  undoRev: 0,
  // The knob being fine-adjusted, shown with its second decimal.
  fineKey: null,
});

export const TIPS = {
  target: ['TARGET', 'Loudness destination. Sets the LUFS goal the OUT bar and the LOUDNESS word are judged against, and the ceiling the limiter is asked to hold.'],
  'input.gain': ['INPUT GAIN', `Trim into the tandem, ${rangeText('inputGain')}. Aim STAGE IN at 0 VU before you touch the clipper. Snaps to zero.`],
  'meter.in.peak': ['MAX PEAK', 'Highest sample peak seen at the input since reset. Click to reset.'],
  'meter.in.rms': ['MAX RMS', 'Loudest short-term RMS at the input since reset. Click to reset.'],
  'meter.in.punch': ['PUNCH IN', 'Peak-to-RMS crest at the input — how much transient is there to protect.'],
  'glass.transfer': ['WAVEFORM', 'The last two seconds of programme as peaks in dB: pink is what leaves the clipper, the faint grey above it what was shaved. The white curve is the clipper’s transfer law — where it bends is where the waveform starts to be clipped; the dashed line is CLIP, the tinted band the knee (SOFT widens it), the dotted line the highest peak since reset.'],
  'glass.reduction': ['REDUCTION', 'Gain reduction over the last seconds. Pink is the clipper working, deep pink the limiter behind it. The dashed line is the CEILING.'],
  'layer.clip': ['CLIP LAYER', 'Show or hide the clipper’s reduction trace.'],
  'layer.limit': ['LIMIT LAYER', 'Show or hide the limiter’s reduction trace.'],
  'layer.wave': ['WAVE LAYER', 'Overlay the programme envelope behind the traces.'],
  'clip.on': ['CLIPPER', 'Switches the clipper stage in or out. Out passes straight to the limiter; the transfer curve goes straight.'],
  'limit.on': ['LIMITER', 'Switches the limiter stage in or out. Out leaves the clipper alone — no ceiling is held.'],
  'clip.threshold': ['CLIP', `Where the clipper starts to shave, ${rangeText('clipThreshold', { fromTop: true })}. The transfer curve bends here.`],
  'clip.soft': ['SOFT', 'Knee width. HARD is a straight cut for the sharpest transients; SOFT rounds the corner for a denser, more harmonic result.'],
  'limit.gain': ['GAIN', `Drive into the limiter after the clipper, ${rangeText('limitGain', { plus: true })}.`],
  'limit.ceiling': ['CEILING', 'True-peak ceiling in dBTP. TARGET suggests one; you can move it.'],
  'limit.lookahead': ['LOOKAHEAD', `How far ahead the limiter sees, ${rangeText('limitLookahead')}. Longer is more transparent; the latency the host sees stays the same whatever you choose.`],
  'limit.release': ['RELEASE', 'Recovery time. At 0 the limiter chooses — AUTO — from the programme.'],
  'limit.style': ['STYLE', 'TRANS — transparent, stays out of the way. PUNCH — lets the first transient through. DENSE — pins everything for maximum loudness.'],
  'output.gain': ['OUTPUT GAIN', `Trim after the limiter, ${rangeText('outputGain')}. Above 0 dB it takes the output past the ceiling. Snaps to zero.`],
  'meter.out.tp': ['TRUE PEAK', 'Highest inter-sample peak per channel since reset. Click to reset.'],
  'meter.out.over': ['OVER', 'True-peak overs past the ceiling since reset. Should stay at zero. Click to reset.'],
  'meter.out.lufs': ['LUFS', 'Integrated loudness (bar) with the short-term marker. Dashed line is the TARGET. Click to reset.'],
  'stage.in': ['STAGE IN', 'Programme level at the input in VU. STAGED means it sits within a unit of 0 VU — stage here before touching the clipper.'],
  'meter.out.punch': ['PUNCH OUT', 'Peak-to-RMS crest at the output. Compare with PUNCH IN — what the tandem cost you.'],
  'stat.clip': ['CLIP READOUT', 'Clipper reduction right now and the TRIM verdict: how the clipper is sitting relative to the input stage.'],
  'stat.limit': ['LIMIT READOUT', 'Limiter reduction and the TOUCH verdict — is the limiter only touching peaks, or working?'],
  'stat.loud': ['LOUDNESS READOUT', 'Integrated LUFS against TARGET, and what to do about it.'],
  'os.live': ['OS LIVE', 'Oversampling while you play.'],
  'os.render': ['OS RENDER', 'Oversampling for offline bounces.'],
  'os.global': ['GLOBAL', 'Links OS LIVE and OS RENDER with every Quellor that has GLOBAL on, in this host and in your other programs. Switching it on takes the shared choice.'],
  dither: ['DITHER', 'Output word length with TPDF dither. Off passes the float.'],
  delta: ['DELTA', 'Monitor only what the tandem removed — both stages together. Monitoring only — never printed.'],
  'clip.delta': ['Δ CLIPPER', 'Monitor only what the CLIPPER removed. Exclusive with the other two deltas. Monitoring only — never printed.'],
  'limit.delta': ['Δ LIMITER', 'Monitor only what the LIMITER removed. Exclusive with the other two deltas. Monitoring only — never printed.'],
  'help.tooltips': ['TOOLTIPS', 'You are using it. Hover any control for a one-line explanation; press again to switch the overlay off.'],
  'help.manual': ['MANUAL', 'Opens the full MOSSGATE manual for this plugin.'],
  assist: ['ASSIST', 'Press, then play the loudest 8 bars. Stages INPUT to 0 VU, sets CLIP to the chosen intensity and drives the limiter GAIN until the programme lands on the TARGET. Press ASSIST ✓ to release — the settings stay, the knobs are yours.'],
  'assist.menu': ['TARGET · INTENSITY', 'Where ASSIST aims. TARGET is the same STREAM / CD / HOT as the limiter. INTENSITY is how hard the clipper works: MILD 1 dB · MODERATE 2.5 dB · AGGRESSIVE 4 dB of clipping.'],
};
