// The declarative template: markup bound to the values of renderVals. It holds
// no logic beyond choosing what to show; every gesture goes to a handler in `on`.
import { h, Component as PreactComponent } from 'preact';
import htm from 'htm';
import { KNOBS, STEPS } from './constants.js';
import { SEGMENT_ANGLES } from './logic.js';
import { tx, ty } from './render-vals.js';

const html = htm.bind(h);

// Meters redraw the page 30 times a second; these wrappers let the parts whose
// inputs did not change skip the diff altogether.
class Static extends PreactComponent {
  shouldComponentUpdate() {
    return false;
  }
  render() {
    return this.props.children;
  }
}
/** Re-renders only when one of `deps` changed (compared one by one). */
class Pure extends PreactComponent {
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
const knobRedrawKeys = (k) => [k.value, k.text, k.color, k.fine, k.ring, k.edit, k.ctx];

/** The in-place field for typing an exact value; Enter applies, Escape cancels. */
function TypeIn({ edit, label, unit, on }) {
  return html`
    <div class="type-in">
      <input type="text" inputmode="decimal" aria-label=${label + ' value in ' + unit} aria-invalid=${edit.error ? 'true' : 'false'}
        aria-describedby=${edit.error ? 'type-in-error' : undefined} class=${edit.error ? 'bad' : ''}
        onKeyDown=${on.editKey} onInput=${on.editInput} onBlur=${on.editBlur} />
      ${edit.error && html`<div class="type-err" id="type-in-error" role="alert">${edit.error}</div>`}
    </div>`;
}

/** Right-click menu of a knob or the SOFT slider. */
function ContextMenu({ id, label, reset, on }) {
  return html`
    <div class="menu ctx-menu" role="menu" aria-label=${label} onKeyDown=${on.menuKey}>
      <div class="item" role="menuitem" tabindex="-1" onClick=${() => on.ctxReset(id)}>${reset}</div>
      <div class="item" role="menuitem" tabindex="-1" onClick=${() => on.ctxType(id)}>Type value…</div>
    </div>`;
}

const rad = (a) => (a * Math.PI) / 180;
const polar = (cx, cy, r, a) => [cx + r * Math.sin(rad(a)), cy - r * Math.cos(rad(a))];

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

class Knob extends PreactComponent {
  shouldComponentUpdate(next) {
    const a = this.props.k;
    const b = next.k;
    return a.value !== b.value || a.text !== b.text || a.color !== b.color || a.fine !== b.fine || a.ring !== b.ring || a.edit !== b.edit || a.ctx !== b.ctx;
  }
  render(props) {
    return knobView(props);
  }
}

function knobView({ id, k, on, bind }) {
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

const VU_SCALE = [[-20, '−20'], [-10, '−10'], [-7, '−7'], [-5, '−5'], [-3, '−3'], [0, '0'], [3, '+3']];
const VU_CX = 128;
const VU_CY = 146;
function arcPath(r, a0, a1) {
  const [x0, y0] = polar(VU_CX, VU_CY, r, a0);
  const [x1, y1] = polar(VU_CX, VU_CY, r, a1);
  return `M${x0.toFixed(1)} ${y0.toFixed(1)}A${r} ${r} 0 0 1 ${x1.toFixed(1)} ${y1.toFixed(1)}`;
}
// Scale ticks are fixed; only the needles move.
const VU_STATIC = (() => {
  const ticks = VU_SCALE.map(([v, label], i) => {
    const a = [-40, -27, -19.1, -12.2, -3.4, 14.2, 39][i];
    const [x1, y1] = polar(VU_CX, VU_CY, 104, a);
    const [x2, y2] = polar(VU_CX, VU_CY, 112, a);
    const [lx, ly] = polar(VU_CX, VU_CY, 124, a);
    return { x1, y1, x2, y2, lx, ly, label, accent: v >= 0 };
  });
  return { ticks, scale: arcPath(104, -40, 14.2), over: arcPath(106, 14.2, 39) };
})();

function VuFace({ vu, name }) {
  const [nx, ny] = polar(VU_CX, VU_CY, 118, vu.angle);
  const [p1x, p1y] = polar(VU_CX, VU_CY, 92, vu.peakAngle);
  const [p2x, p2y] = polar(VU_CX, VU_CY, 102, vu.peakAngle);
  return html`
    <div class="vu glass">
      <svg width="256" height="128" viewBox="0 0 256 128" role="img" aria-label=${name}>
        <${Static}>
          <path d=${VU_STATIC.scale} class="vu-scale" />
          ${VU_STATIC.ticks.map((t) => html`
            <line x1=${t.x1} y1=${t.y1} x2=${t.x2} y2=${t.y2} class=${t.accent ? 'vu-tick accent' : 'vu-tick'} />
            <text x=${t.lx} y=${t.ly + 3} class=${t.accent ? 'vu-label accent' : 'vu-label'}>${t.label}</text>`)}
        <//>
        <path d=${VU_STATIC.over} class="vu-over" style=${`opacity:${vu.overOpacity}`} />
        <line x1=${p1x} y1=${p1y} x2=${p2x} y2=${p2y} class="vu-peak" style=${`opacity:${vu.peakOpacity}`} />
        <line x1=${VU_CX} y1=${VU_CY} x2=${nx} y2=${ny} class="vu-needle" />
        <text x="12" y="118" class="vu-cap">${vu.caption}</text>
        <text x="244" y="118" class="vu-unit">VU</text>
      </svg>
    </div>`;
}

const Readout = ({ bind, label, value, unit, cls = '', color, onClick, on }) => html`
  <div class=${'readout ' + cls} data-bind=${bind} onClick=${onClick}
    role=${onClick ? 'button' : undefined} tabindex=${onClick ? 0 : undefined}
    onKeyDown=${onClick ? on.pressKey(onClick) : undefined}>
    <div class="cap">${label}</div>
    <div class="val num" style=${color ? `color:${color}` : ''}>${value}<span class="unit">${unit}</span></div>
    ${onClick && html`<span class="sr">, click to reset</span>`}
  </div>`;

const Punch = ({ bind, label, p }) => html`
  <div class="punch well" data-bind=${bind}>
    <div class="punch-head"><span class="cap">${label}</span><span class="punch-word">${p.word}</span></div>
    <div class="val num">${p.value}<span class="unit">dB</span></div>
    <div class="bar"><div class="fill" style=${`width:${p.bar}%`} /></div>
  </div>`;

const Stage = ({ bind, label, st, cls = '' }) => html`
  <div class=${'stage ' + cls} data-bind=${bind}>
    <span class="cap">${label}</span>
    <span class="val num">${st.value}<span class="unit">${st.unit}</span></span>
    <span class="stage-word" style=${`color:${st.color}`}>${st.word}</span>
  </div>`;

function Menu({ name, bind, stateKey, label, width, m, on }) {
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

function Choice({ bind, label, items, pick }) {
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

function TransferGlass({ t }) {
  return html`
    <div class="glass transfer" data-bind="glass.transfer">
      <svg width="248" height="248" viewBox="0 0 248 248" role="img" aria-label="Waveform and clipper transfer curve">
        <${Static}>
          ${[-24, -18, -12, -6, 0].map((d) => html`
            <line x1="24" x2="236" y1=${ty(d)} y2=${ty(d)} class="grid" />
            <line y1="12" y2="224" x1=${tx(d)} x2=${tx(d)} class="grid" />`)}
          ${['−2 s', '−1.5', '−1', '−0.5', '0'].map((l, i) => html`<text x=${tx(-24 + 6 * i)} y="238" class="axis" text-anchor="middle">${l}</text>`)}
        <//>
        <path d=${t.inArea} class="wave-in" />
        <path d=${t.outArea} class="wave-out" />
        <path d=${t.outEdge} class="wave-edge" />
        <rect x="24" width="212" y=${t.kneeTop} height=${Math.max(0, t.kneeHeight)} class="knee" />
        <line x1="24" x2="236" y1=${t.clipY} y2=${t.clipY} class="clip-line" />
        <text x="232" y=${t.clipY - 4} class="glass-label pink" text-anchor="end">${t.clipLabel}</text>
        <line x1="24" x2="236" y1=${t.pkY} y2=${t.pkY} class="pk-line" style=${`opacity:${t.pkOpacity}`} />
        <text x="28" y=${Math.max(20, t.pkY - 4)} class="glass-label">${t.pkLabel}</text>
        <path d=${t.curve} class="curve-halo" />
        <path d=${t.curve} class="curve" />
        <circle cx=${t.dotX} cy=${t.dotY} r="6" class="dot-halo" />
        <circle cx=${t.dotX} cy=${t.dotY} r="3" class="dot" />
      </svg>
    </div>`;
}

function ReductionGlass({ r, scale, on }) {
  const sw = (name, label, lamp) => html`
    <button class="layer" data-bind=${'layer.' + name} onClick=${() => on.layer(name)} aria-pressed=${lamp !== '#3d3d3d' ? 'true' : 'false'}>
      <span class="lamp" style=${`background:${lamp}`} />${label}
    </button>`;
  return html`
    <div class="glass reduction" data-bind="glass.reduction">
      <svg width="100%" height="248" viewBox="0 0 484 248" preserveAspectRatio="none" role="img" aria-label="Gain reduction">
        <${Static}>${scale.map((s) => html`<line x1="8" x2="452" y1=${s.y} y2=${s.y} class="grid" />`)}<//>
        <path d=${r.wave} class="red-wave" style=${`opacity:${r.waveOpacity}`} />
        <path d=${r.limit} class="red-limit" style=${`opacity:${r.limitOpacity}`} />
        <path d=${r.clip} class="red-clip" style=${`opacity:${r.clipOpacity}`} />
        <line x1="8" x2="452" y1="24" y2="24" class="ceil-line" />
      </svg>
      <${Static}><div class="red-scale" aria-hidden="true">${scale.map((s) => html`<span style=${`top:${(s.y / 248) * 100}%`}>${s.label}</span>`)}</div><//>
      <div class="ceil-label pink">${r.ceilingLabel}</div>
      <${Pure} deps=${[r.lampClip, r.lampLimit, r.lampWave]} render=${() => html`
        <div class="layers">
          ${sw('clip', 'CLIP', r.lampClip)}${sw('limit', 'LIMIT', r.lampLimit)}${sw('wave', 'WAVE', r.lampWave)}
        </div>`} />
    </div>`;
}

function LufsBar({ l, scale, on }) {
  return html`
    <div class="lufs click" data-bind="meter.out.lufs" role="button" tabindex="0"
      onClick=${on.resetStats} onKeyDown=${on.pressKey(on.resetStats)}>
      <div class="cap">${l.caption}</div>
      <div class="glass lufs-glass">
        <svg width="96" height="202" viewBox="0 0 96 202" aria-hidden="true">
          <g transform="translate(0 4)">
            <${Static}>
              ${scale.map((s) => html`
                <line x1="54" x2="60" y1=${s.y} y2=${s.y} class="grid strong" />
                <text x="64" y=${s.y + 3} class="axis">${s.label}</text>`)}
            <//>
            <rect x="24" width="26" y=${l.barY} height=${Math.max(0, 184 - l.barY)} class="lufs-fill" />
            <rect x="20" width="34" y=${l.shortY} height="3" class="lufs-short" style=${`opacity:${l.shortOpacity}`} />
            <line x1="16" x2="58" y1=${l.targetY} y2=${l.targetY} class="lufs-target" />
          </g>
        </svg>
      </div>
      <div class="val num">${l.value}<span class="unit">LUFS</span></div>
      <div class="cap small">${l.lra}</div>
      <span class="sr">, click to reset</span>
    </div>`;
}

const Card = ({ bind, label, c, width }) => html`
  <div class=${'card' + (c.off ? ' off' : '')} data-bind=${bind} style=${width ? `width:${width}px;flex:none` : ''}>
    <div class="card-left">
      <div class="card-head"><span class="cap">${label}</span><span class="hint">${c.hint}</span></div>
      <div class="val num">${c.value}<span class="unit">${c.unit}</span></div>
    </div>
    <div class="word">${c.word}</div>
  </div>`;

function Assist({ a, menuOpen, on }) {
  return html`
    <div class="assist-group">
      <button class=${'assist-btn ' + a.state} data-bind="assist" onClick=${on.assist}
        style=${`box-shadow:0 0 14px rgba(212,83,126,${a.glow.toFixed(3)})`}>
        <span class="assist-hl" style=${`opacity:${a.overlay.toFixed(3)}`} />
        <span class="assist-dot" style=${`opacity:${a.dot.toFixed(3)}`} />
        <span class="assist-text">${a.label}</span>
      </button>
      <button class=${'assist-chev' + (menuOpen ? ' open' : '')} data-bind="assist.menu" data-menu="assist" onClick=${() => on.menu('assist')}
        aria-label="ASSIST target and intensity" aria-haspopup="menu" aria-expanded=${menuOpen ? 'true' : 'false'}>▴</button>
      <div class="assist-status">
        <span class="assist-heard num">${a.heard}</span>
        <span class="assist-why" role="status">${a.why}</span>
      </div>
      ${menuOpen && html`
        <div class="menu assist-menu" data-menu-list="assist" role="menu" aria-label="ASSIST target and intensity" onKeyDown=${on.menuKey}>
          <div role="group" aria-label="TARGET">
          <div class="sect" aria-hidden="true">TARGET</div>
          ${a.targets.map((t) => html`
            <div class=${'item' + (t.on ? ' on' : '')} data-item=${t.value} role="menuitemradio" tabindex="-1" aria-checked=${t.on ? 'true' : 'false'}
              onClick=${() => on.target(t.value)}><span>${t.label}</span><span class="detail num">${t.detail}</span></div>`)}
          </div>
          <div role="group" aria-label="INTENSITY">
          <div class="sect" aria-hidden="true">INTENSITY</div>
          ${a.intensities.map((t) => html`
            <div class=${'item' + (t.on ? ' on' : '')} data-item=${t.value} role="menuitemradio" tabindex="-1" aria-checked=${t.on ? 'true' : 'false'}
              onClick=${() => on.intensity(t.value)}><span>${t.label}</span><span class="detail num">${t.detail}</span></div>`)}
          </div>
        </div>`}
    </div>`;
}

/** Nameplate: wordmark, tooltip and manual buttons, brand mark. */
function nameplate(v, on) {
  return html`
    <header class="plate">
      <div class="wordmark">
        <h1 class="word"><span class="w1">QUEL</span><span class="w2">LOR</span></h1>
        <div class="tagline">TANDEM CLIPPER · LIMITER</div>
      </div>
      <div class="plate-right">
        <div class="edit-group" role="group" aria-label="Edit">
          <button class="round small" data-edit="undo" title="Undo (Ctrl+Z)" aria-label="Undo" disabled=${!v.header.canUndo} onClick=${on.undo}>↶</button>
          <button class="round small" data-edit="redo" title="Redo (Ctrl+Shift+Z)" aria-label="Redo" disabled=${!v.header.canRedo} onClick=${on.redo}>↷</button>
          <button class="ab" data-edit="ab" title="Switch between settings A and B" onClick=${on.ab}>
            <span class=${v.header.ab === 'A' ? 'on' : ''}>A</span><span class=${v.header.ab === 'B' ? 'on' : ''}>B</span><span class="sr"> comparison, ${v.header.ab} active</span></button>
          <button class="ab copy" data-edit="copy" title="Copy A to B" onClick=${on.copyAB}>A→B<span class="sr"> copy A to B</span></button>
        </div>
        <button class=${'round' + (v.tooltipsOn ? ' on' : '')} data-bind="help.tooltips" title="Tooltips" aria-label="Tooltips" aria-pressed=${v.tooltipsOn ? 'true' : 'false'} onClick=${on.tooltips}>!</button>
        <button class="round" data-bind="help.manual" title="Manual" aria-label="Manual" onClick=${() => on.send1('help.manual')}>?</button>
        <div class="brand" data-bind="brand.click" role="button" tabindex="0" aria-label="MOSSGATE" onClick=${() => on.send1('brand.click')}
          onKeyDown=${on.pressKey(() => on.send1('brand.click'))}><span class="b1">MOSS</span><span class="b2">GATE</span></div>
      </div>
    </header>`;
}

/** CLIPPER and LIMITER wells. */
function controlRow(v, on) {
  const k = v.knobs;
  return html`
    <div class="control-row">
      <div class="well clipper">
        <div class="well-head">
          <button class="switch" data-bind="clip.on" aria-pressed=${v.lamps.clip !== '#3d3d3d' ? 'true' : 'false'} onClick=${() => on.toggle('clipOn', 'clip.on')}>
            <span class="lamp" style=${`background:${v.lamps.clip}`} />CLIPPER</button>
          <button class=${'delta-btn' + (v.deltaOn.clip ? ' on' : '')} data-bind="clip.delta" aria-label="Delta clipper" aria-pressed=${v.deltaOn.clip ? 'true' : 'false'} onClick=${() => on.delta('clipDelta')}>Δ</button>
        </div>
        <div class="well-body" style=${`opacity:${v.clipperDim}`}>
          <${Knob} id="clip" bind="clip.threshold" k=${k.clip} on=${on} />
          <div class="soft" data-bind="clip.soft">
            <div class="soft-head"><span class="cap">SOFT</span><span class="num soft-val">${v.soft.text}</span></div>
            <div class="track" onPointerDown=${on.softDown} data-slider="soft" role="slider" tabindex="0" aria-label="SOFT"
              aria-valuemin="0" aria-valuemax="100" aria-valuenow=${v.soft.value} aria-valuetext=${v.soft.valueText}
              onWheel=${(e) => on.wheel('soft', e)} onKeyDown=${(e) => on.sliderKey('soft', e)} onDblClick=${() => on.knobReset('soft')}
              onContextMenu=${(e) => on.context('soft', e)}>
              <div class="track-fill" style=${`width:${v.soft.pct}%`} />
              <div class="handle" style=${`left:${v.soft.pct}%`} />
            </div>
            ${v.soft.edit && html`<${TypeIn} edit=${v.soft.edit} label="SOFT" unit="%" on=${on} />`}
            ${v.soft.ctx && html`<${ContextMenu} id="soft" label="SOFT" reset=${v.soft.resetLabel} on=${on} />`}
            <div class="soft-scale" aria-hidden="true"><span>HARD</span><span>50</span><span>SOFT</span></div>
          </div>
        </div>
      </div>
      <div class="well limiter">
        <div class="well-head">
          <button class="switch" data-bind="limit.on" aria-pressed=${v.lamps.limit !== '#3d3d3d' ? 'true' : 'false'} onClick=${() => on.toggle('limOn', 'limit.on')}>
            <span class="lamp" style=${`background:${v.lamps.limit}`} />LIMITER</button>
          <button class=${'delta-btn' + (v.deltaOn.limit ? ' on' : '')} data-bind="limit.delta" aria-label="Delta limiter" aria-pressed=${v.deltaOn.limit ? 'true' : 'false'} onClick=${() => on.delta('limDelta')}>Δ</button>
          <div class="flex" />
          <span class="cap">STYLE</span>
          <${Choice} bind="limit.style" label="STYLE" items=${v.styles} pick=${on.style} />
        </div>
        <div class="knobs4" style=${`opacity:${v.limiterDim}`}>
          <${Knob} id="limGain" bind="limit.gain" k=${k.limGain} on=${on} />
          <${Knob} id="ceiling" bind="limit.ceiling" k=${k.ceiling} on=${on} />
          <${Knob} id="lookahead" bind="limit.lookahead" k=${k.lookahead} on=${on} />
          <${Knob} id="release" bind="limit.release" k=${k.release} on=${on} />
        </div>
        <div class="target-row" style=${`opacity:${v.limiterDim}`}>
          <span class="cap">TARGET</span>
          <${Choice} bind="target" label="TARGET" items=${v.targets} pick=${on.target} />
          <span class="target-line num">${v.targetLine}${v.targetMark && html`<span class="target-mark"> · ${v.targetMark}</span>`}</span>
        </div>
      </div>
    </div>`;
}

/** Footer: oversampling, GLOBAL, DITHER and Δ DELTA. */
function footer(v, on) {
  return html`
    <footer class="foot">
      <${Menu} name="osLive" bind="os.live" stateKey="osLive" label="OS LIVE" width=${60} m=${v.menus} on=${on} />
      <${Menu} name="osRender" bind="os.render" stateKey="osRender" label="OS RENDER" width=${60} m=${v.menus} on=${on} />
      <button class=${'global' + (v.global ? ' on' : '')} data-bind="os.global" aria-pressed=${v.global ? 'true' : 'false'} onClick=${() => on.toggle('global', 'os.global')}>
        <span class="gbox"><span class="gdot" /></span>GLOBAL</button>
      <div class="flex" />
      <${Menu} name="dither" bind="dither" stateKey="dither" label="DITHER" width=${72} m=${v.menus} on=${on} />
      <button class=${'delta-main' + (v.deltaOn.main ? ' on' : '')} data-bind="delta" aria-pressed=${v.deltaOn.main ? 'true' : 'false'} onClick=${() => on.delta('delta')}>
        <span class="lamp" style=${`background:${v.lamps.delta}`} />Δ DELTA</button>
    </footer>`;
}

export function template(v, on) {
  const k = v.knobs;
  return html`
    <div class="ql-wrap">
      <div id="ql-root">
        <${Pure} deps=${[v.tooltipsOn, v.header.canUndo, v.header.canRedo, v.header.ab]} render=${() => nameplate(v, on)} />

        <main class="body">
          <section class="wing">
            <${VuFace} vu=${v.vuIn} name="IN VU meter" />
            <${Stage} bind="stage.in" label="STAGE IN" st=${v.stageIn} />
            <div class="knob-row">
              <${Knob} id="inputGain" bind="input.gain" k=${k.inputGain} on=${on} />
              <div class="col" style="width:136px">
                <${Readout} bind="meter.in.peak" label="MAX PEAK" value=${v.inPeak} unit="dBFS" cls="click" onClick=${() => on.send1('meter.in.peak')} on=${on} />
                <${Readout} bind="meter.in.rms" label="MAX RMS" value=${v.inRms} unit="dBFS" cls="click" onClick=${() => on.send1('meter.in.rms')} on=${on} />
              </div>
            </div>
            <div class="flex" />
            <${Punch} bind="meter.in.punch" label="PUNCH IN" p=${v.punchIn} />
          </section>

          <section class="centre">
            <div class="glass-row">
              <${TransferGlass} t=${v.transfer} />
              <${ReductionGlass} r=${v.reduction} scale=${v.scales.reduction} on=${on} />
            </div>
            <${Pure} deps=${[...knobRedrawKeys(k.clip), ...knobRedrawKeys(k.limGain), ...knobRedrawKeys(k.ceiling), ...knobRedrawKeys(k.lookahead), ...knobRedrawKeys(k.release), v.lamps.clip, v.lamps.limit, v.deltaOn.clip, v.deltaOn.limit, v.clipperDim, v.limiterDim, v.soft.value, v.soft.edit, v.soft.ctx, v.style, v.targetLine, v.targetMark]} render=${() => controlRow(v, on)} />
            <div class="strip" style=${`opacity:${v.cards.opacity}`}>
              <${Card} bind="stat.clip" label="CLIP" c=${v.cards.clip} width=${256} />
              <${Card} bind="stat.limit" label="LIMIT" c=${v.cards.limit} />
              <${Card} bind="stat.loud" label="LOUDNESS" c=${v.cards.loud} />
            </div>
          </section>

          <section class="wing">
            <${VuFace} vu=${v.vuOut} name="OUT VU meter" />
            <div class="out-grid">
              <div class="col" style="width:136px">
                <${Stage} bind="stage.out" label="STAGE OUT" st=${v.stageOut} cls="hidden" />
                <div class="out-knob"><${Knob} id="outputGain" bind="output.gain" k=${k.outputGain} on=${on} /></div>
                <div class="col" style="width:120px">
                  <${Readout} bind="meter.out.tp" label="TP L / R" value=${v.tp} unit="dBTP" cls=${'click' + (v.tpLong ? ' long' : '')} onClick=${on.resetStats} on=${on} />
                  <${Readout} bind="meter.out.over" label="OVER" value=${v.over.value} unit=${v.over.unit} color=${v.over.color} cls="click" onClick=${on.resetStats} on=${on} />
                </div>
              </div>
              <${LufsBar} l=${v.lufs} scale=${v.scales.lufs} on=${on} />
            </div>
            <div class="flex" />
            <${Punch} bind="meter.out.punch" label="PUNCH OUT" p=${v.punchOut} />
          </section>
        </main>

        <${Pure} deps=${[v.menus.open, v.menus.osLive.value, v.menus.osRender.value, v.menus.dither.value, v.global, v.deltaOn.main]} render=${() => footer(v, on)} />
        <${Assist} a=${v.assist} menuOpen=${v.menus.open === 'assist'} on=${on} />

        ${v.tip.show && html`
          <div class=${'tip' + (v.tip.below ? ' below' : '')} style=${`left:${v.tip.x - 110}px;top:${v.tip.y}px`}>
            <div class="tip-title">${v.tip.title}</div>
            <div class="tip-text">${v.tip.text}</div>
          </div>`}
      </div>
      <div class="demo-note" data-demo-only>Preview — demo programme runs until the plug-in feeds the page.</div>
    </div>`;
}
