// The page's controls as markup: knobs, readouts, menus and choices, the cards,
// and the wrappers that let an unchanged part skip the redraw.
import { h, Component as PreactComponent } from 'preact';
import htm from 'htm';
import { KNOBS, STEPS } from './constants.js';
import { SEGMENT_ANGLES } from './logic.js';

export const html = htm.bind(h);

// Meters redraw the page 30 times a second; these wrappers let the parts whose
// inputs did not change skip the diff altogether.
export class Static extends PreactComponent {
  shouldComponentUpdate() {
    return false;
  }
  render() {
    return this.props.children;
  }
}
/** Re-renders only when one of `deps` changed (compared one by one). */
export class Pure extends PreactComponent {
  shouldComponentUpdate(next) {
    const a = this.props.deps;
    const b = next.deps;
    if (a.length !== b.length) return true;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return true;
    return false;
  }
  render() {
    return this.props.render();
  }
}
// What a knob's part of a row is redrawn for.
export const knobRedrawKeys = (k) => [k.value, k.text, k.color, k.fine, k.ring, k.edit, k.ctx];

/** The in-place field for typing an exact value; Enter applies, Escape cancels. */
export function TypeIn({ edit, label, unit, on }) {
  return html`
    <div class="type-in">
      <input type="text" inputmode="decimal" aria-label=${label + ' value in ' + unit} aria-invalid=${edit.error ? 'true' : 'false'}
        aria-describedby=${edit.error ? 'type-in-error' : undefined} class=${edit.error ? 'bad' : ''}
        onKeyDown=${on.editKey} onInput=${on.editInput} onBlur=${on.editBlur} />
      ${edit.error && html`<div class="type-err" id="type-in-error" role="alert">${edit.error}</div>`}
    </div>`;
}

/** Right-click menu of a knob or the SOFT slider. */
export function ContextMenu({ id, label, reset, on }) {
  return html`
    <div class="menu ctx-menu" role="menu" aria-label=${label} onKeyDown=${on.menuKey}>
      <div class="item" role="menuitem" tabindex="-1" onClick=${() => on.ctxReset(id)}>${reset}</div>
      <div class="item" role="menuitem" tabindex="-1" onClick=${() => on.ctxType(id)}>Type value…</div>
    </div>`;
}

const rad = (a) => (a * Math.PI) / 180;
export const polar = (cx, cy, r, a) => [cx + r * Math.sin(rad(a)), cy - r * Math.cos(rad(a))];

// Segment geometry depends only on the knob size, so it is computed once per size.
const segCache = {};
function segLines(size) {
  if (!segCache[size]) {
    const c = size / 2;
    const r2 = c - 6;
    const r1 = r2 - (size > 90 ? 8 : 7);
    segCache[size] = SEGMENT_ANGLES.map((a) => {
      const [x1, y1] = polar(c, c, r1, a);
      const [x2, y2] = polar(c, c, r2, a);
      return { x1: x1.toFixed(2), y1: y1.toFixed(2), x2: x2.toFixed(2), y2: y2.toFixed(2) };
    });
  }
  return segCache[size];
}

export class Knob extends PreactComponent {
  shouldComponentUpdate(next) {
    const a = this.props.k;
    const b = next.k;
    return a.value !== b.value || a.text !== b.text || a.color !== b.color || a.fine !== b.fine || a.ring !== b.ring || a.edit !== b.edit || a.ctx !== b.ctx;
  }
  render(props) {
    return knobView(props);
  }
}

export function knobView({ id, k, on, bind }) {
  const kn = KNOBS[id];
  const size = kn.size;
  const c = size / 2;
  const lines = segLines(size);
  return html`
    <div class="knob" data-bind=${bind} data-knob=${id} style=${`width:${size}px`}>
      <div class="knob-dial" style=${`width:${size}px;height:${size}px`} data-slider=${id}
        role="slider" tabindex="0" aria-label=${kn.label} aria-valuemin=${kn.min} aria-valuemax=${kn.max}
        aria-valuenow=${k.value} aria-valuetext=${k.valueText} aria-orientation="vertical"
        onPointerDown=${(e) => on.knobDown(id, e)} onDblClick=${() => on.knobReset(id)}
        onWheel=${(e) => on.wheel(id, e)} onKeyDown=${(e) => on.sliderKey(id, e)} onContextMenu=${(e) => on.context(id, e)}>
        <svg width=${size} height=${size} viewBox=${`0 0 ${size} ${size}`}>
          <circle class="ring" cx=${c} cy=${c} r=${c - 1.5} style=${`opacity:${k.ring}`} />
          ${lines.map((l, i) => html`<line x1=${l.x1} y1=${l.y1} x2=${l.x2} y2=${l.y2} stroke=${k.segs[i]} />`)}
          <circle class="knob-cap" cx=${c} cy=${c} r=${c - 17} />
        </svg>
        <div class=${'knob-val num' + (k.fine ? ' fine' : '')} style=${k.color ? `color:${k.color}` : ''} aria-hidden="true">${k.text}</div>
      </div>
      ${k.edit && html`<${TypeIn} edit=${k.edit} label=${kn.label} unit=${STEPS[id].unit} on=${on} />`}
      ${k.ctx && html`<${ContextMenu} id=${id} label=${kn.label} reset=${k.resetLabel} on=${on} />`}
      <div class="knob-label" aria-hidden="true">${kn.label}</div>
    </div>`;
}

export const Readout = ({ bind, label, value, unit, cls = '', color, onClick, on }) => html`
  <div class=${'readout ' + cls} data-bind=${bind} onClick=${onClick}
    role=${onClick ? 'button' : undefined} tabindex=${onClick ? 0 : undefined}
    onKeyDown=${onClick ? on.pressKey(onClick) : undefined}>
    <div class="cap">${label}</div>
    <div class="val num" style=${color ? `color:${color}` : ''}>${value}<span class="unit">${unit}</span></div>
    ${onClick && html`<span class="sr">, click to reset</span>`}
  </div>`;

export const Punch = ({ bind, label, p }) => html`
  <div class="punch well" data-bind=${bind}>
    <div class="punch-head"><span class="cap">${label}</span><span class="punch-word">${p.word}</span></div>
    <div class="val num">${p.value}<span class="unit">dB</span></div>
    <div class="bar"><div class="fill" style=${`width:${p.bar}%`} /></div>
  </div>`;

export const Stage = ({ bind, label, st, cls = '' }) => html`
  <div class=${'stage ' + cls} data-bind=${bind}>
    <span class="cap">${label}</span>
    <span class="val num">${st.value}<span class="unit">${st.unit}</span></span>
    <span class="stage-word" style=${`color:${st.color}`}>${st.word}</span>
  </div>`;

export function Menu({ name, bind, stateKey, label, width, m, on }) {
  const open = m.open === name;
  return html`
    <div class="menu-ctl" data-bind=${bind} style=${`width:${width}px`}>
      <div class="cap">${label}</div>
      <div class="menu-anchor">
        <button class=${'pill' + (open ? ' open' : '')} data-menu=${name} onClick=${() => on.menu(name)}
          aria-haspopup="menu" aria-expanded=${open ? 'true' : 'false'} aria-label=${label + ' ' + m[name].value}>${m[name].value}<span class="chev" aria-hidden="true">▴</span></button>
        ${open && html`
          <div class="menu" data-menu-list=${name} role="menu" aria-label=${label} onKeyDown=${on.menuKey}>
            ${m[name].items.map((it) => html`
              <div class=${'item' + (it.on ? ' on' : '')} data-item=${it.value} role="menuitemradio" tabindex="-1" aria-checked=${it.on ? 'true' : 'false'}
                onClick=${() => on.pick(stateKey, bind, it.value)}>${it.value}</div>`)}
          </div>`}
      </div>
    </div>`;
}

export function Choice({ bind, label, items, pick }) {
  // A radio group: one tab stop on the chosen item, arrows move the choice.
  const key = (e) => {
    const i = items.findIndex((it) => it.on);
    const d = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (!d) return;
    e.preventDefault();
    const next = items[(i + d + items.length) % items.length];
    pick(next.value);
    const btn = e.currentTarget.querySelector(`[data-choice="${next.value}"]`);
    if (btn) btn.focus();
  };
  return html`
    <div class="choice" data-bind=${bind} role="radiogroup" aria-label=${label} onKeyDown=${key}>
      ${items.map((it) => html`<button class=${it.on ? 'on' : ''} data-choice=${it.value} role="radio" aria-checked=${it.on ? 'true' : 'false'}
        tabindex=${it.on ? 0 : -1} onClick=${() => pick(it.value)}>${it.label}</button>`)}
    </div>`;
}

export const Card = ({ bind, label, c, width }) => html`
  <div class=${'card' + (c.off ? ' off' : '')} data-bind=${bind} style=${width ? `width:${width}px;flex:none` : ''}>
    <div class="card-left">
      <div class="card-head"><span class="cap">${label}</span><span class="hint">${c.hint}</span></div>
      <div class="val num">${c.value}<span class="unit">${c.unit}</span></div>
    </div>
    <div class="word">${c.word}</div>
  </div>`;
