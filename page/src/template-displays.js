// The page's displays as markup: the two VU faces, the transfer and reduction
// glasses and the loudness bar.
import { html, polar, Static, Pure } from './template-parts.js';
import { tx, ty } from './render-vals.js';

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

export function VuFace({ vu, name }) {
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

export function TransferGlass({ t }) {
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

export function ReductionGlass({ r, scale, on }) {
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

export function LufsBar({ l, scale, on }) {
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
