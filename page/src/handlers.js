// The page's gesture handlers, by family. Each family is a function of the
// page component (app) that returns its handlers; the component joins them
// into the one `on` record the template binds.
import { KNOBS, SOFT, FINE_FACTOR } from './constants.js';
import { dragRaw, settle, deltaPress, stepValue, notchValue, wheelNotch } from './logic.js';

/** Dragging a knob or the SOFT slider, and turning the wheel over a control. */
export const dragGestures = (app) => ({
  knobDown: (key, e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    if (e.altKey) {
      app.openEdit(key);
      return;
    }
    if (e.currentTarget.focus) e.currentTarget.focus();
    app.begin({ drag: key });
    app._drag = { key, y: e.clientY, raw: app.s[key], fine: e.shiftKey || e.ctrlKey };
  },
  softDown: (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    if (e.altKey) {
      app.openEdit('soft');
      return;
    }
    if (e.currentTarget.focus) e.currentTarget.focus();
    const r = e.currentTarget.getBoundingClientRect();
    app.begin({ drag: 'soft' });
    app._softDrag = { left: r.left, width: r.width };
    app.softTo(e.clientX);
  },
  pointerMove: (e) => {
    if (!(e.buttons & 1)) {
      if (app._drag || app._softDrag) app.on.pointerUp();
      return;
    }
    if (app._drag) {
      const d = app._drag;
      // Fine mode applies from where the pointer is when Shift or Ctrl changes, so the value never jumps.
      const fine = e.shiftKey || e.ctrlKey;
      d.raw = dragRaw(d.key, d.raw, d.y, e.clientY, d.fine ? 1 / FINE_FACTOR : 1);
      d.y = e.clientY;
      app.fineStep(d.key, d.fine, false);
      d.fine = fine;
      app.setControl(d.key, settle(d.key, d.raw, true), true);
    } else if (app._softDrag) {
      app.softTo(e.clientX);
    }
  },
  pointerUp: () => {
    const dragging = app._drag || app._softDrag;
    if (app._drag) app.holdFine();
    app._drag = null;
    app._softDrag = null;
    if (dragging) app.end();
  },
  wheel: (key, e) => {
    e.preventDefault();
    const notch = wheelNotch(e);
    if (!notch) return;
    app.burst('wheel:' + key);
    app.fineStep(key, notch.fine);
    app.setControl(key, notchValue(key, app.s[key], notch.dir, notch.fine));
  },
  knobReset: (key) => app.resetControl(key),
});

/** Keys on a focused knob or slider, and Enter or Space on a button. */
export const controlKeys = (app) => ({
  sliderKey: (key, e) => {
    const k = key === 'soft' ? SOFT : KNOBS[key];
    const dirs = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 1, PageDown: -1 };
    let v;
    let fine = false;
    if (e.key in dirs) {
      fine = e.shiftKey;
      v = stepValue(key, app.s[key], dirs[e.key], { fine, page: e.key.startsWith('Page') });
    } else if (e.key === 'Home') v = k.min;
    else if (e.key === 'End') v = k.max;
    else if (e.key === 'Enter' || e.key === 'F2') {
      e.preventDefault();
      app.openEdit(key);
      return;
    } else if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      app.resetControl(key);
      return;
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      app.set({ ctxKey: key, menuOpen: null, edit: null });
      app._focusAfter = '.ctx-menu [role=menuitem]';
      return;
    } else return;
    e.preventDefault();
    app.burst('key:' + key);
    app.fineStep(key, fine);
    app.setControl(key, v);
  },
  pressKey: (fn) => (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      fn();
    }
  },
});

/** Keys in an open menu, in the value being typed, and anywhere (undo, redo, Escape). */
export const menuAndEditKeys = (app) => ({
  menuKey: (e) => {
    const items = [...e.currentTarget.querySelectorAll('[role^=menuitem]')];
    const i = items.indexOf(document.activeElement);
    const go = (j) => items[(j + items.length) % items.length].focus();
    if (e.key === 'ArrowDown') go(i + 1);
    else if (e.key === 'ArrowUp') go(i - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(items.length - 1);
    else if (e.key === 'Enter' || e.key === ' ') {
      if (i >= 0) items[i].click();
    } else if (e.key === 'Tab') {
      app.closeMenus(false);
      return;
    } else return;
    e.preventDefault();
  },
  editKey: (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      app.commitEdit(e.currentTarget.value);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      app.cancelEdit();
    }
  },
  editInput: () => {
    if (app.s.edit && app.s.edit.error) app.set({ edit: { ...app.s.edit, error: '' } });
  },
  editBlur: () => app.cancelEdit(),
  globalKey: (e) => {
    if (e.key === 'Escape') {
      if (app.s.menuOpen !== null || app.s.ctxKey) {
        e.preventDefault();
        app.closeMenus(true);
      }
      return;
    }
    const mod = e.ctrlKey || e.metaKey;
    const t = e.target;
    if (!mod || (t && t.tagName === 'INPUT')) return;
    const k = e.key.toLowerCase();
    if (k === 'z' || k === 'y') {
      e.preventDefault();
      app.undoRedo(k === 'y' || e.shiftKey);
    }
  },
});

/** Menus: opening and picking, the right-click menu, and a press outside any. */
export const menuGestures = (app) => ({
  menu: (name) => {
    const open = app.s.menuOpen === name ? null : name;
    app.set({ menuOpen: open, ctxKey: null });
    if (open) app._focusAfter = `[data-menu-list=${name}] [aria-checked=true]|[data-menu-list=${name}] [role^=menuitem]`;
  },
  pick: (key, bind, v) => {
    app.asOneAction(() => {
      app.set({ [key]: v, menuOpen: null });
      app._bind(bind, v);
    });
    app._focusAfter = `[data-menu=${key}]`;
  },
  target: (key) => app.chooseTarget(key),
  intensity: (v) => app.asOneAction(() => {
    app.set({ assistInt: v, menuOpen: null });
    app._bind('assist.intensity', v);
  }),
  style: (v) => app.asOneAction(() => {
    app.set({ style: v });
    app._bind('limit.style', v);
  }),
  context: (key, e) => {
    e.preventDefault();
    app.set({ ctxKey: key, menuOpen: null, edit: null });
    app._focusAfter = '.ctx-menu [role=menuitem]';
  },
  ctxReset: (key) => {
    app.resetControl(key);
    app._focusAfter = `[data-slider=${key}]`;
  },
  ctxType: (key) => app.openEdit(key),
  outsideDown: (e) => {
    if (app.s.menuOpen === null && !app.s.ctxKey) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && t.closest('.menu, [data-menu], .ctx-menu')) return;
    app.closeMenus(false);
  },
});

/** Buttons: the switches, layers and deltas, the A/B and undo buttons, the meter resets, ASSIST and the tooltips. */
export const switchGestures = (app) => ({
  toggle: (key, bind) => app.asOneAction(() => {
    const v = !app.s[key];
    app.set({ [key]: v });
    app._bind(bind, v);
  }),
  layer: (name) => app.asOneAction(() => {
    const v = !app.s.layers[name];
    app.set({ layers: { ...app.s.layers, [name]: v } });
    app._bind('layer.' + name, v);
  }),
  delta: (key) => app.asOneAction(() => {
    const r = deltaPress(app.s, key);
    app.set(r.patch);
    for (const [b, v] of r.send) app._bind(b, v);
  }),
  assist: () => app.pressAssist(),
  tooltips: () => {
    const v = !app.s.tooltips;
    app.set(v ? { tooltips: true } : { tooltips: false, tipKey: null });
    app._bind('help.tooltips', v);
  },
  undo: () => app.undoRedo(false),
  redo: () => app.undoRedo(true),
  ab: () => app.switchAB(),
  copyAB: () => app.copyAB(),
  send1: (bind) => app._bind(bind, 1),
  // TRUE PEAK, OVER and the integrated loudness clear with the same native reset as MAX PEAK.
  resetStats: () => app._bind('meter.in.peak', 1),
});

/** The tooltip overlay following the pointer. */
export const tipGestures = (app) => ({
  tipMove: (e) => app.tipMove(e),
  tipLeave: () => {
    if (app.s.tipKey !== null) app.set({ tipKey: null });
  },
});
