// The editor page: one component holding the state record, the window.MG
// bridge functions and the gesture handlers; the markup is in template.js.
import { Component as PreactComponent } from 'preact';
import {
  initialState, BINDS, KNOBS, TIPS, ASSIST_KEYS, SAMPLER_MS, FEED_TIMEOUT_MS, GLIDE_MS,
  ASSIST_SILENCE_MS, ASSIST_NO_ANSWER, ASSIST_DEMO_MS, targetOf, SOFT, BURST_MS,
  FINE_DECIMALS, FINE_HOLD_MS,
} from './constants.js';
import {
  paramPatch, targetPatch, historyPoint, pushHistory, demoMeters, demoProposal, round2,
  softFromX, tipPlacement, assistPress, assistFromNative, acceptResult, glideAt,
  makesStale, parseTyped,
} from './logic.js';
import { settingsOf, comparedOf, changesTo, UndoHistory } from './settings.js';
import { dragGestures, controlKeys, menuAndEditKeys, menuGestures, switchGestures, tipGestures } from './handlers.js';
import { renderVals } from './render-vals.js';
import { template } from './template.js';

export class Component extends PreactComponent {
  constructor(props) {
    super(props);
    this.state = initialState();
    // The state as it will be after the pending renders: handlers read this,
    // so two gestures in one task never act on a stale value.
    this.s = this.state;
    this.rootEl = null;
    this.m = this.state.m;
    this.history = [];
    this.demoT = 0;
    this.scope = null;
    this.feedAt = -Infinity;
    this.assistTimer = 0;
    // Whether the plug-in has ever reported on ASSIST: then the page never lands a demo proposal.
    this.pluginSpoke = false;
    this.glideRaf = 0;
    // The glide in progress: { from, to, keys, before, start, meterPatch }; `from` is what the plug-in holds.
    this._glide = null;
    this._fineTimer = 0;
    this._touched = new Set();
    this._drag = null;
    this._softDrag = null;
    this.undo = new UndoHistory();
    this._action = null;
    this._burstTimer = 0;
    this.ab = { A: null, B: null };
    this._focusAfter = null;
    this.on = this.makeHandlers();
  }

  set(patch) {
    this.s = { ...this.s, ...patch };
    this.setState(patch);
  }

  // ---- lifecycle ----

  componentDidMount() {
    this.rootEl = document.getElementById('ql-root');
    this.rootEl.addEventListener('mousemove', this.on.tipMove);
    this.rootEl.addEventListener('mouseleave', this.on.tipLeave);
    window.addEventListener('pointermove', this.on.pointerMove);
    window.addEventListener('pointerup', this.on.pointerUp);
    window.addEventListener('pointerdown', this.on.outsideDown, true);
    window.addEventListener('keydown', this.on.globalKey);
    this.sampler = setInterval(() => this.sample(), SAMPLER_MS);
    this.installBridge();
  }

  componentWillUnmount() {
    clearInterval(this.sampler);
    clearTimeout(this.assistTimer);
    clearTimeout(this._burstTimer);
    clearTimeout(this._fineTimer);
    cancelAnimationFrame(this.glideRaf);
    this.rootEl.removeEventListener('mousemove', this.on.tipMove);
    this.rootEl.removeEventListener('mouseleave', this.on.tipLeave);
    window.removeEventListener('pointermove', this.on.pointerMove);
    window.removeEventListener('pointerup', this.on.pointerUp);
    window.removeEventListener('pointerdown', this.on.outsideDown, true);
    window.removeEventListener('keydown', this.on.globalKey);
  }

  componentDidUpdate() {
    // Focus moves only after the element it goes to exists.
    const sel = this._focusAfter;
    if (!sel) return;
    this._focusAfter = null;
    // Alternatives separated by "|", the first that matches wins (the current item before the first one).
    for (const one of sel.split('|')) {
      const el = this.rootEl && this.rootEl.querySelector(one);
      if (el) {
        el.focus();
        return;
      }
    }
  }

  installBridge() {
    const MG = window.MG || (window.MG = {});
    MG.setParam = (bind, value) => this._setParam(bind, value);
    MG.setMeters = (rec) => this.setMeters(rec);
    MG.setScope = (a, b) => this.setScope(a, b);
    MG.setAssist = (st, detail) => this.setAssist(st, detail);
    MG.assistResult = (rec) => this.assistResult(rec);
    // The native side replaces this with its event sender; keep one it installed early.
    if (typeof MG.onParam !== 'function') MG.onParam = () => {};
  }

  // ---- sending and receiving ----

  _bind(bind, value) {
    try {
      if (window.MG && typeof window.MG.onParam === 'function') window.MG.onParam(bind, value);
    } catch (e) {
      // A failing sender must never break the page.
    }
  }

  _setParam(bind, value) {
    const patch = paramPatch(this.s, bind, value);
    if (!patch) return;
    this.yieldGlide(Object.keys(patch));
    this.set(patch);
  }

  isLive(now = performance.now()) {
    return now - this.feedAt < FEED_TIMEOUT_MS;
  }

  setMeters(rec) {
    if (!rec || typeof rec !== 'object') return;
    this.feedAt = performance.now();
    // Meters live in a member too, so packets arriving before the next render build on each other.
    this.m = { ...this.m, ...rec };
    pushHistory(this.history, historyPoint(this.m));
    this.set({ m: this.m });
  }

  setScope(input, output) {
    if (!Array.isArray(input) || !Array.isArray(output)) return;
    this.scope = [input, output];
  }

  setAssist(st, detail) {
    const patch = assistFromNative(st, detail);
    if (!patch) return;
    this.pluginSpoke = true;
    clearTimeout(this.assistTimer);
    // While it listens the plug-in reports; only a long silence makes the page give up.
    if (patch.assist === 'listening') this.armAssistTimer(ASSIST_SILENCE_MS);
    // A run that failed has put the plug-in's settings back: nothing may land over them.
    if (patch.assistWhy) this.stopGlide();
    this.set(patch);
  }

  assistResult(rec) {
    const proposal = acceptResult(this.s, rec);
    if (proposal) this.applyProposal(proposal, null);
  }

  // ---- actions: undo, redo and A/B ----

  /**
   * Opens an action on `key`: everything sent until it ends is one undo step.
   * An open action on another key ends first.
   */
  begin(key) {
    if (this._action && this._action.key === key) return;
    this.end();
    this._action = { key, before: settingsOf(this.s) };
  }

  end() {
    clearTimeout(this._burstTimer);
    const a = this._action;
    if (!a) return;
    this._action = null;
    if (this.undo.push(a.before, settingsOf(this.s))) this.set({ undoRev: (this.s.undoRev || 0) + 1 });
  }

  /** One complete action: fn's messages become one undo step. */
  asOneAction(fn) {
    this.begin({});
    fn();
    this.end();
  }

  /** A burst of wheel notches or keys on one control: one action ended after a pause. */
  burst(key) {
    this.begin(key);
    clearTimeout(this._burstTimer);
    this._burstTimer = setTimeout(() => this.end(), BURST_MS);
  }

  /** Sends what takes the page's settings to `to`, through the normal parameter path. */
  applySettings(to) {
    for (const [bind, v] of changesTo(settingsOf(this.s), to)) {
      const patch = paramPatch(this.s, bind, v);
      if (patch) {
        this.yieldGlide(Object.keys(patch));
        this.set(patch);
      }
      this._bind(bind, v);
    }
  }

  undoRedo(redo) {
    if (this._drag || this._softDrag) return;
    this.end();
    const to = redo ? this.undo.redo() : this.undo.undo();
    if (!to) return;
    this.applySettings(to);
    this.set({ undoRev: (this.s.undoRev || 0) + 1 });
  }

  switchAB() {
    const from = this.s.abSlot || 'A';
    const other = from === 'A' ? 'B' : 'A';
    this.ab[from] = comparedOf(this.s);
    const to = this.ab[other] || this.ab[from];
    this.asOneAction(() => this.applySettings(to));
    this.set({ abSlot: other });
  }

  copyAB() {
    if ((this.s.abSlot || 'A') === 'A') {
      this.ab.B = comparedOf(this.s);
    } else if (this.ab.A) {
      this.asOneAction(() => this.applySettings(this.ab.A));
    }
  }

  // ---- sampler and demo programme ----

  sample() {
    if (!this.isLive()) {
      this.demoT += 1 / 30;
      this.m = { ...this.m, ...demoMeters(this.demoT, this.s) };
    }
    pushHistory(this.history, historyPoint(this.m));
    this.set({ m: this.m });
  }

  // ---- ASSIST ----

  /** Whether a plug-in is behind the page, rather than the demo programme. */
  pluginPresent() {
    return this.pluginSpoke || this.isLive();
  }

  pressAssist() {
    const r = assistPress(this.s.assist);
    if (r.clearTouched) this._touched.clear();
    if (r.timer) {
      clearTimeout(this.assistTimer);
      this.stopGlide();
    }
    this.set(r.patch);
    for (const [b, v] of r.send) this._bind(b, v);
    if (r.timer === 'start') this.armAssistTimer(this.pluginPresent() ? ASSIST_SILENCE_MS : ASSIST_DEMO_MS);
  }

  armAssistTimer(ms) {
    clearTimeout(this.assistTimer);
    this.assistTimer = setTimeout(() => this.assistTimedOut(), ms);
  }

  /**
   * The page's own end of a run: with a plug-in, the fallback when it has gone
   * silent (it is told to stop, so its settings come back); without one, the
   * demo's proposal.
   */
  assistTimedOut() {
    if (this.s.assist !== 'listening') return;
    if (this.pluginPresent()) {
      this.set({ assist: 'idle', assistHeard: null, assistWhy: ASSIST_NO_ANSWER });
      this._bind('assist.cancel', 1);
      return;
    }
    const t = targetOf(this.s.target);
    this.applyProposal(demoProposal({ ...this.s, m: this.m }), { inVu: 0, lufsI: t.lufs + 0.2, lufsS: t.lufs + 0.6 });
  }

  applyProposal(to, meterPatch) {
    clearTimeout(this.assistTimer);
    this.stopGlide();
    const from = { inputGain: this.s.inputGain, clip: this.s.clip, limGain: this.s.limGain };
    const glide = { from, to, keys: new Set(ASSIST_KEYS), before: settingsOf(this.s), start: performance.now(), meterPatch };
    this._glide = glide;
    this.set({ assistHeard: null, assistWhy: '' });
    this.glideRaf = requestAnimationFrame(() => this.glideFrame(glide));
  }

  glideFrame(glide) {
    const now = performance.now();
    const progress = Math.min(1, (now - glide.start) / GLIDE_MS);
    if (progress >= 1) {
      this.landGlide(glide, now);
      return;
    }
    const patch = {};
    for (const key of glide.keys) patch[key] = glideAt(glide.from[key], glide.to[key], progress);
    this.set(patch);
    this.glideRaf = requestAnimationFrame(() => this.glideFrame(glide));
  }

  landGlide(glide, now) {
    this.glideRaf = 0;
    this._glide = null;
    this._touched.clear();
    // A knob moved by the plug-in or by hand during the glide keeps that value and no ASSIST ring.
    for (const key of ASSIST_KEYS) if (!glide.keys.has(key)) this._touched.add(key);
    const landed = {};
    for (const key of glide.keys) landed[key] = glide.to[key];
    const patch = { ...landed, assist: 'set', assistStale: false, asFlashAt: now };
    if (glide.meterPatch) patch.m = this.m = { ...this.m, ...glide.meterPatch };
    this.set(patch);
    for (const key of glide.keys) this._bind(BINDS[key], round2(glide.to[key]));
    // The proposal is one step of the undo history, from the values before the glide.
    this.end();
    this.undo.push(glide.before, settingsOf(this.s));
  }

  /**
   * Ends a glide short of landing. Nothing of it was sent, so the knobs go back
   * to the values the plug-in holds.
   */
  stopGlide() {
    const glide = this._glide;
    cancelAnimationFrame(this.glideRaf);
    this.glideRaf = 0;
    this._glide = null;
    if (!glide) return;
    const back = {};
    for (const key of glide.keys) back[key] = glide.from[key];
    this.set(back);
  }

  /** Values set from elsewhere during a glide win: those knobs leave it. */
  yieldGlide(keys) {
    if (!this._glide) return;
    for (const key of keys) this._glide.keys.delete(key);
  }

  handMoved(key) {
    if (!makesStale(this.s.assist, key)) return {};
    this._touched.add(key);
    return { assistStale: true };
  }

  // ---- continuous controls ----

  /** A knob or SOFT moved by hand to v (settled): state, ASSIST staleness, message. */
  setControl(key, v, always = false) {
    // A drag sends every move, as it always has; a wheel or key at the range's end sends nothing.
    if (v === this.s[key] && !always) return;
    this.yieldGlide([key]);
    this.set({ [key]: v, ...this.handMoved(key) });
    this._bind(BINDS[key], key === 'soft' ? v : round2(v));
  }

  resetControl(key) {
    this.asOneAction(() => {
      const v = key === 'soft' ? SOFT.reset : KNOBS[key].reset;
      // A reset by hand is a hand move like any other: the ASSIST ring goes out.
      this.yieldGlide([key]);
      this.set({ [key]: v, ...this.handMoved(key), ctxKey: null });
      this._bind(BINDS[key], v);
    });
  }

  /**
   * Shows a knob with its finer digit while it is fine-adjusted: a fine step
   * shows it (and, with `hold`, keeps it a moment after), a coarse one ends it.
   */
  fineStep(key, fine, hold = true) {
    clearTimeout(this._fineTimer);
    const want = fine && FINE_DECIMALS[key] ? key : null;
    if (this.s.fineKey !== want) this.set({ fineKey: want });
    if (want && hold) this.holdFine();
  }

  holdFine() {
    clearTimeout(this._fineTimer);
    if (this.s.fineKey) this._fineTimer = setTimeout(() => this.set({ fineKey: null }), FINE_HOLD_MS);
  }

  openEdit(key) {
    this.set({ edit: { key, error: '' }, ctxKey: null, menuOpen: null });
    this._focusAfter = '.type-in input';
  }

  commitEdit(text) {
    const e = this.s.edit;
    if (!e) return;
    const r = parseTyped(e.key, text);
    if (r.error) {
      this.set({ edit: { ...e, error: r.error } });
      return;
    }
    this.set({ edit: null });
    this.asOneAction(() => this.setControl(e.key, r.value));
    this._focusAfter = `[data-slider=${e.key}]`;
  }

  cancelEdit() {
    const e = this.s.edit;
    if (!e) return;
    this.set({ edit: null });
    this._focusAfter = `[data-slider=${e.key}]`;
  }

  closeMenus(focusBack) {
    const name = this.s.menuOpen;
    const ctx = this.s.ctxKey;
    if (name === null && !ctx) return;
    this.set({ menuOpen: null, ctxKey: null });
    if (focusBack) this._focusAfter = ctx ? `[data-slider=${ctx}]` : `[data-menu=${name}]`;
  }

  // ---- gestures ----

  chooseTarget(key) {
    const p = targetPatch(key);
    this.asOneAction(() => {
      this.set({ ...p, menuOpen: null });
      this._bind('target', key);
      this._bind('limit.ceiling', p.ceiling);
    });
  }

  makeHandlers() {
    return {
      ...dragGestures(this), ...controlKeys(this), ...menuAndEditKeys(this), ...menuGestures(this), ...switchGestures(this), ...tipGestures(this),
    };
  }

  softTo(x) {
    this.setControl('soft', softFromX(x, this._softDrag.left, this._softDrag.width), true);
  }

  tipMove(e) {
    if (!this.s.tooltips) return;
    let el = e.target instanceof Element ? e.target.closest('[data-bind]') : null;
    while (el && this.rootEl.contains(el) && !TIPS[el.dataset.bind]) el = el.parentElement && el.parentElement.closest('[data-bind]');
    if (!el || !this.rootEl.contains(el)) {
      if (this.s.tipKey !== null) this.set({ tipKey: null });
      return;
    }
    const root = this.rootEl.getBoundingClientRect();
    const inner = {
      left: root.left + this.rootEl.clientLeft,
      top: root.top + this.rootEl.clientTop,
      width: this.rootEl.clientWidth,
    };
    const p = tipPlacement(el.getBoundingClientRect(), inner);
    const key = el.dataset.bind;
    const s = this.s;
    if (s.tipKey === key && s.tipX === p.tipX && s.tipY === p.tipY && s.tipBelow === p.tipBelow) return;
    this.set({ tipKey: key, ...p });
  }

  render(_, state) {
    const vals = renderVals(state, {
      history: this.history,
      scope: this.scope,
      now: performance.now(),
      touched: this._touched,
      canUndo: this.undo.canUndo,
      canRedo: this.undo.canRedo,
    });
    return template(vals, this.on);
  }
}
