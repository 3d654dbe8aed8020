// The editor page: one component holding the state record, the window.MG
// bridge functions and the gesture handlers; the markup is in template.js.
import { Component as PreactComponent } from 'preact';
import {
  initialState, BINDS, KNOBS, TIPS, ASSIST_KEYS, SAMPLER_MS, FEED_TIMEOUT_MS, GLIDE_MS,
  ASSIST_LIVE_TIMEOUT_MS, ASSIST_DEMO_MS, targetOf,
} from './constants.js';
import {
  paramPatch, targetPatch, historyPoint, pushHistory, demoMeters, demoProposal, dragValue, round2,
  softFromX, tipPlacement, deltaPress, assistPress, assistFromNative, acceptResult, glideAt,
  makesStale,
} from './logic.js';
import { renderVals } from './render-vals.js';
import { template } from './template.js';

export class Component extends PreactComponent {
  constructor(props) {
    super(props);
    this.state = initialState();
    this.rootEl = null;
    this.m = this.state.m;
    this.history = [];
    this.demoT = 0;
    this.scope = null;
    this.feedAt = -Infinity;
    this.assistTimer = 0;
    this.glideRaf = 0;
    this._touched = new Set();
    this._drag = null;
    this._softDrag = null;
    this.on = this.makeHandlers();
  }

  // ---- lifecycle ----

  componentDidMount() {
    this.rootEl = document.getElementById('ql-root');
    this.rootEl.addEventListener('mousemove', this.on.tipMove);
    this.rootEl.addEventListener('mouseleave', this.on.tipLeave);
    window.addEventListener('pointermove', this.on.pointerMove);
    window.addEventListener('pointerup', this.on.pointerUp);
    this.sampler = setInterval(() => this.sample(), SAMPLER_MS);
    this.installBridge();
  }

  componentWillUnmount() {
    clearInterval(this.sampler);
    clearTimeout(this.assistTimer);
    cancelAnimationFrame(this.glideRaf);
    this.rootEl.removeEventListener('mousemove', this.on.tipMove);
    this.rootEl.removeEventListener('mouseleave', this.on.tipLeave);
    window.removeEventListener('pointermove', this.on.pointerMove);
    window.removeEventListener('pointerup', this.on.pointerUp);
  }

  installBridge() {
    const MG = window.MG || (window.MG = {});
    MG.setParam = (bind, value) => this._setParam(bind, value);
    MG.setMeters = (rec) => this.setMeters(rec);
    MG.setScope = (a, b) => this.setScope(a, b);
    MG.setAssist = (st) => this.setAssist(st);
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
    const patch = paramPatch(this.state, bind, value);
    if (patch) this.setState(patch);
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
    this.setState({ m: this.m });
  }

  setScope(input, output) {
    if (!Array.isArray(input) || !Array.isArray(output)) return;
    this.scope = [input, output];
  }

  setAssist(st) {
    const v = assistFromNative(st);
    if (!v) return;
    clearTimeout(this.assistTimer);
    this.setState({ assist: v });
  }

  assistResult(rec) {
    const proposal = acceptResult(this.state, rec);
    if (proposal) this.applyProposal(proposal, null);
  }

  // ---- sampler and demo programme ----

  sample() {
    if (!this.isLive()) {
      this.demoT += 1 / 30;
      this.m = { ...this.m, ...demoMeters(this.demoT, this.state) };
    }
    pushHistory(this.history, historyPoint(this.m));
    this.setState({ m: this.m });
  }

  // ---- ASSIST ----

  pressAssist() {
    const r = assistPress(this.state.assist);
    if (r.clearTouched) this._touched.clear();
    if (r.timer) {
      clearTimeout(this.assistTimer);
      cancelAnimationFrame(this.glideRaf);
    }
    this.setState(r.patch);
    for (const [b, v] of r.send) this._bind(b, v);
    if (r.timer === 'start') {
      const live = this.isLive();
      this.assistTimer = setTimeout(() => {
        if (this.state.assist !== 'listening') return;
        if (live) {
          this.setState({ assist: 'idle' });
        } else {
          const t = targetOf(this.state.target);
          this.applyProposal(demoProposal({ ...this.state, m: this.m }), { inVu: 0, lufsI: t.lufs + 0.2, lufsS: t.lufs + 0.6 });
        }
      }, live ? ASSIST_LIVE_TIMEOUT_MS : ASSIST_DEMO_MS);
    }
  }

  applyProposal(to, meterPatch) {
    clearTimeout(this.assistTimer);
    cancelAnimationFrame(this.glideRaf);
    const from = { inputGain: this.state.inputGain, clip: this.state.clip, limGain: this.state.limGain };
    const start = performance.now();
    const frame = () => {
      const now = performance.now();
      const k = Math.min(1, (now - start) / GLIDE_MS);
      if (k < 1) {
        const patch = {};
        for (const key of ASSIST_KEYS) patch[key] = glideAt(from[key], to[key], k);
        this.setState(patch);
        this.glideRaf = requestAnimationFrame(frame);
        return;
      }
      this.glideRaf = 0;
      this._touched.clear();
      const patch = { ...to, assist: 'set', assistStale: false, asFlashAt: now };
      if (meterPatch) patch.m = this.m = { ...this.m, ...meterPatch };
      this.setState(patch);
      this._bind('input.gain', round2(to.inputGain));
      this._bind('clip.threshold', round2(to.clip));
      this._bind('limit.gain', round2(to.limGain));
    };
    this.glideRaf = requestAnimationFrame(frame);
  }

  handMoved(key) {
    if (!makesStale(this.state.assist, key)) return {};
    this._touched.add(key);
    return { assistStale: true };
  }

  // ---- gestures ----

  chooseTarget(key) {
    const p = targetPatch(key);
    this.setState({ ...p, menuOpen: null });
    this._bind('target', key);
    this._bind('limit.ceiling', p.ceiling);
  }

  makeHandlers() {
    return {
      knobDown: (key, e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        this._drag = { key, startY: e.clientY, startVal: this.state[key] };
      },
      knobReset: (key) => {
        const v = KNOBS[key].reset;
        this.setState({ [key]: v });
        this._bind(BINDS[key], v);
      },
      softDown: (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const r = e.currentTarget.getBoundingClientRect();
        this._softDrag = { left: r.left, width: r.width };
        this.softTo(e.clientX);
      },
      pointerMove: (e) => {
        if (!(e.buttons & 1)) {
          this._drag = null;
          this._softDrag = null;
          return;
        }
        if (this._drag) {
          const { key, startY, startVal } = this._drag;
          const v = dragValue(key, startVal, startY, e.clientY);
          this.setState({ [key]: v, ...this.handMoved(key) });
          this._bind(BINDS[key], round2(v));
        } else if (this._softDrag) {
          this.softTo(e.clientX);
        }
      },
      pointerUp: () => {
        this._drag = null;
        this._softDrag = null;
      },
      toggle: (key, bind) => {
        const v = !this.state[key];
        this.setState({ [key]: v });
        this._bind(bind, v);
      },
      layer: (name) => {
        const v = !this.state.layers[name];
        this.setState({ layers: { ...this.state.layers, [name]: v } });
        this._bind('layer.' + name, v);
      },
      delta: (key) => {
        const r = deltaPress(this.state, key);
        this.setState(r.patch);
        for (const [b, v] of r.send) this._bind(b, v);
      },
      style: (v) => {
        this.setState({ style: v });
        this._bind('limit.style', v);
      },
      target: (key) => this.chooseTarget(key),
      menu: (name) => this.setState({ menuOpen: this.state.menuOpen === name ? null : name }),
      pick: (key, bind, v) => {
        this.setState({ [key]: v, menuOpen: null });
        this._bind(bind, v);
      },
      intensity: (v) => {
        this.setState({ assistInt: v, menuOpen: null });
        this._bind('assist.intensity', v);
      },
      assist: () => this.pressAssist(),
      tooltips: () => {
        const v = !this.state.tooltips;
        this.setState(v ? { tooltips: true } : { tooltips: false, tipKey: null });
        this._bind('help.tooltips', v);
      },
      send1: (bind) => this._bind(bind, 1),
      tipMove: (e) => this.tipMove(e),
      tipLeave: () => {
        if (this.state.tipKey !== null) this.setState({ tipKey: null });
      },
    };
  }

  softTo(x) {
    const v = softFromX(x, this._softDrag.left, this._softDrag.width);
    this.setState({ soft: v });
    this._bind('clip.soft', v);
  }

  tipMove(e) {
    if (!this.state.tooltips) return;
    let el = e.target instanceof Element ? e.target.closest('[data-bind]') : null;
    while (el && this.rootEl.contains(el) && !TIPS[el.dataset.bind]) el = el.parentElement && el.parentElement.closest('[data-bind]');
    if (!el || !this.rootEl.contains(el)) {
      if (this.state.tipKey !== null) this.setState({ tipKey: null });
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
    const s = this.state;
    if (s.tipKey === key && s.tipX === p.tipX && s.tipY === p.tipY && s.tipBelow === p.tipBelow) return;
    this.setState({ tipKey: key, ...p });
  }

  render(_, state) {
    const vals = renderVals(state, {
      history: this.history,
      scope: this.scope,
      now: performance.now(),
      touched: this._touched,
    });
    return template(vals, this.on);
  }
}
