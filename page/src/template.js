// The declarative template: markup bound to the values of renderVals. It holds
// no logic beyond choosing what to show; every gesture goes to a handler in `on`.
// Its controls are in template-parts.js, its displays in template-displays.js.
import { html, Pure, knobRedrawKeys, TypeIn, ContextMenu, Knob, Readout, Punch, Stage, Menu, Choice, Card } from './template-parts.js';
import { VuFace, TransferGlass, ReductionGlass, LufsBar } from './template-displays.js';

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
