// End to end ASSIST: the editor page in headless Chromium, a real click on its
// ASSIST button, and a real processor hearing the demo mix in real time. The
// host program (EditorE2EHost.cpp) reports 300 bpm in 1/4 through its play
// head, so eight bars fall below the 3 s floor and the run listens for 3 s.
// The proposal is followed through every hand-over: the native log line, the
// MG.assistResult call, the page's knobs after the 600 ms glide, the three
// values the page sends back, and the processor's parameters.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { until, openSession, closeSession } from './harness.mjs';

const LISTEN_SECONDS = 3.0;  // 8 bars of 1/4 at 300 bpm is 1.6 s, below the 3 s floor
const GLIDE_MS = 600;

/** The page's knob text for a dB value: one decimal, U+2212 for negatives, no sign near zero. */
const knobText = (v) => (Math.abs(v) < 0.05 ? '' : v > 0 ? '+' : '\u2212') + Math.abs(v).toFixed(1);

/** The three proposed settings: page knob, host parameter, page bind, key of MG.assistResult. */
const SETTINGS = [
  { knob: 'inputGain', id: 'inputGain', bind: 'input.gain', key: 'inputGain', start: 3 },
  { knob: 'clip', id: 'clipThreshold', bind: 'clip.threshold', key: 'clip', start: -9 },
  { knob: 'limGain', id: 'limitGain', bind: 'limit.gain', key: 'limGain', start: 6 },
];

const RESULT_LINE = new RegExp(
  '^Quellor ASSIST: heard (\\S+) s, raw (\\S+) dBFS RMS / (\\S+) dBTP -> INPUT (\\S+), CLIP (\\S+), GAIN (\\S+); '
  + 'lands (\\S+) LUFS \\(target (\\S+)\\), (\\d+) passes, (\\d+) ms$');

describe('ASSIST in a real browser', () => {
  const session = {};
  let host, page, errors;

  before(async () => {
    await openSession(session, ['--programme', 'demo', '--tempo', '300', '--bars-of', '1/4']);
    ({ host, page, errors } = session);

    // The editor re-sends its hook and full parameter pushes (with an 'idle'
    // ASSIST state) during its first ticks; a click then could be undone. Each
    // such tick replaces MG.onParam before it sends meters, so a marked hook
    // that survives several meter packets means the start-up ticks are over.
    const settled = await until(() => page.evaluate(() => {
      if (!window.MG.onParam.__marked) {
        window.MG.onParam.__marked = true;
        window.__metersAtMark = 0;
        if (!window.__meterCount) {
          window.__meterCount = 0;
          const original = window.MG.setMeters;
          window.MG.setMeters = function (...a) { window.__meterCount++; return original.apply(this, a); };
        }
        window.__metersAtMark = window.__meterCount;
        return false;
      }
      return window.__meterCount - window.__metersAtMark >= 5;
    }), 30000, 100);
    assert.ok(settled, 'the editor finished its start-up ticks and sends meters');

    // Watch what native code calls on the page, what the page sends, and what its knobs show.
    await page.evaluate((knobs) => {
      const t = window.__t = { setAssist: [], result: [], emits: [], texts: {} };
      for (const name of ['setAssist', 'assistResult']) {
        const original = window.MG[name];
        const log = name === 'setAssist' ? t.setAssist : t.result;
        window.MG[name] = function (...a) { log.push([performance.now(), ...a]); return original.apply(this, a); };
      }
      const backend = window.__JUCE__.backend;
      const emit = backend.emitEvent;
      backend.emitEvent = function (id, obj) {
        if (id === 'mgparam' && obj) t.emits.push([performance.now(), obj.bind, obj.value]);
        return emit.call(this, id, obj);
      };
      const watch = () => {
        for (const k of knobs) {
          const text = document.querySelector(`[data-knob=${k}] .knob-val`)?.textContent ?? '';
          const seen = (t.texts[k] ||= []);
          if (seen.at(-1) !== text) seen.push(text);
        }
        requestAnimationFrame(watch);
      };
      watch();
    }, SETTINGS.map((s) => s.knob));
  });

  after(() => closeSession(session));

  it('a click on ASSIST lands the three knobs on the proposal and the processor holds them', { timeout: 120000 }, async () => {
    // Start away from neutral, so the neutralising and the landing both show.
    for (const s of SETTINGS) assert.equal(await host.ask(`set ${s.id} ${s.start}`), 'ok');
    for (const s of SETTINGS) {
      const shown = await until(async () =>
        (await page.locator(`[data-knob=${s.knob}] .knob-val`).innerText()).trim() === knobText(s.start), 30000);
      assert.ok(shown, `${s.knob} shows ${knobText(s.start)} before ASSIST`);
    }
    const before = {};
    for (const s of SETTINGS) {
      const changes = await host.history(s.id);
      before[s.id] = { state: await host.state(s.id), lastSeq: changes.length ? changes.at(-1)[0] : 0 };
    }
    const button = page.locator('button[data-bind="assist"]');
    assert.equal((await button.innerText()).trim(), 'ASSIST');
    const clickedAt = Date.now();
    await button.click();

    // Listening: the page says so, the native side confirms, the tandem is neutral.
    assert.equal((await button.innerText()).trim(), 'LISTENING…');
    const listening = await until(() => page.evaluate(() => window.__t.setAssist.some(([, s]) => s === 'listening')), 30000);
    assert.ok(listening, "native sent MG.setAssist('listening')");
    for (const s of SETTINGS) {
      const neutral = await until(async () => (await host.state(s.id)).value === 0, 30000);
      assert.ok(neutral, `${s.id} neutralised to 0`);
      const shown = await until(async () => (await page.locator(`[data-knob=${s.knob}] .knob-val`).innerText()).trim() === '0.0', 30000);
      assert.ok(shown, `${s.knob} shows the neutral value`);
    }
    // From here on the knobs move only by the glide.
    await page.evaluate(() => { window.__t.texts = {}; });

    // The proposal arrives after the programme has been heard.
    const result = await until(() => page.evaluate(() => window.__t.result[0]), 30000, 50);
    assert.ok(result, 'MG.assistResult arrived');
    const waitedMs = Date.now() - clickedAt;
    const [resultAt, proposal] = result;
    // How long it listened is the log line's "heard" below, not a clock here.
    console.log(`[ figures ] click to proposal: ${waitedMs} ms`);
    assert.deepEqual(Object.keys(proposal), ['inputGain', 'clip', 'limGain']);

    // The log line is written before the page message, and agrees with it.
    assert.ok(await until(() => host.assistLines.length > 0, 30000), 'the ASSIST log line was written');
    assert.equal(host.assistLines.length, 1, host.assistLines.join('\n'));
    const line = host.assistLines[0].match(RESULT_LINE);
    assert.ok(line, host.assistLines[0]);
    const [, heard, rawRms, , input, clip, gain, lands, target, passes] = line;
    console.log(`[ figures ] ${host.assistLines[0]}`);
    assert.equal(heard, LISTEN_SECONDS.toFixed(1), 'heard exactly the listening time the host tempo gives');
    assert.equal(Number(input), proposal.inputGain);
    assert.equal(Number(clip), proposal.clip);
    assert.equal(Number(gain), proposal.limGain);
    assert.equal(target, '-14.0');
    assert.ok(Number(passes) >= 1);
    // Staging puts the programme's RMS at 0 VU; the demo mix needs no clamping.
    assert.ok(Math.abs(proposal.inputGain - (-21.0103 - Number(rawRms))) <= 0.051, `INPUT ${input} for ${rawRms} dBFS RMS`);
    assert.ok(proposal.clip < 0 && proposal.clip > -24, `CLIP ${clip} inside its range`);
    assert.ok(proposal.limGain > 0 && proposal.limGain < 24, `GAIN ${gain} inside its range`);
    assert.ok(Math.abs(Number(lands) - Number(target)) < 0.5, `lands ${lands} LUFS`);
    for (const s of SETTINGS) {
      assert.ok(Math.abs(proposal[s.key] * 100 - Math.round(proposal[s.key] * 100)) < 1e-9, `${s.key} has two decimals`);
    }

    // After the glide the page is set and sends the three values, in order.
    const sent = await until(() => page.evaluate(() => {
      const e = window.__t.emits.filter(([, b]) => ['input.gain', 'clip.threshold', 'limit.gain'].includes(b));
      return e.length >= 3 && e;
    }), 30000, 20);
    assert.ok(sent, 'the page sent the three values');
    assert.deepEqual(sent.map(([, b, v]) => [b, v]), SETTINGS.map((s) => [s.bind, proposal[s.key]]));
    const glideMs = sent[0][0] - resultAt;
    // That the knobs glided is shown by their intermediate frames below; its time is a figure.
    console.log(`[ figures ] proposal to the page's sends (glide): ${glideMs.toFixed(0)} ms (designed ${GLIDE_MS} ms)`);
    assert.equal((await button.innerText()).trim(), 'ASSIST ✓');

    // The knobs glided through intermediate values to the proposal. The watch
    // records a text on the frame after it is drawn, so wait until it has
    // caught up with what the knobs show now: the last glide frame's text
    // (7.2499… shows +7.2) can differ from the landed one (7.25 shows +7.3).
    const caughtUp = await until(() => page.evaluate((knobs) => knobs.every((k) =>
      window.__t.texts[k]?.at(-1) === document.querySelector(`[data-knob=${k}] .knob-val`)?.textContent), SETTINGS.map((s) => s.knob)), 30000, 20);
    assert.ok(caughtUp, 'the recorded knob texts caught up with the knobs');
    const texts = await page.evaluate(() => window.__t.texts);
    for (const s of SETTINGS) {
      const seen = texts[s.knob];
      assert.equal(seen.at(-1), knobText(proposal[s.key]), `${s.knob} shows the proposal`);
      assert.equal((await page.locator(`[data-knob=${s.knob}] .knob-val`).innerText()).trim(), knobText(proposal[s.key]));
      const values = seen.map((t) => Number(t.replace('\u2212', '-')));
      for (let i = 1; i < values.length; ++i) {
        const step = (values[i] - values[i - 1]) * Math.sign(proposal[s.key]);
        assert.ok(step >= 0, `${s.knob} moves steadily towards the proposal: ${seen.join(' ')}`);
      }
    }
    const widest = SETTINGS.reduce((a, b) => (Math.abs(proposal[b.key]) > Math.abs(proposal[a.key]) ? b : a));
    if (Math.abs(proposal[widest.key]) >= 1) {
      assert.ok(texts[widest.knob].length >= 4, `${widest.knob} glided: ${texts[widest.knob].join(' ')}`);
    }

    // The host saw the page's values, in the page's order, each inside a complete gesture.
    const seqs = [];
    for (const s of SETTINGS) {
      const changes = (await until(async () => {
        const c = (await host.history(s.id)).filter(([seq]) => seq > before[s.id].lastSeq);
        return c.length && Math.abs(c.at(-1)[1] - proposal[s.key]) < 1e-3 && c;
      }, 30000)) || (await host.history(s.id)).filter(([seq]) => seq > before[s.id].lastSeq);
      assert.equal(changes[0][1], 0, `${s.id} first neutralised: ${JSON.stringify(changes)}`);
      const landed = changes.slice(1);
      assert.ok(landed.length >= 1, `${s.id} changed by the page: ${JSON.stringify(changes)}`);
      for (const [, v] of landed) {
        assert.ok(Math.abs(v - proposal[s.key]) < 1e-3, `${s.id} only ever set to ${proposal[s.key]}: ${JSON.stringify(changes)}`);
      }
      seqs.push(landed[0][0]);
    }
    assert.ok(seqs[0] < seqs[1] && seqs[1] < seqs[2], `input, clip, limit in order: ${seqs}`);

    // Past the meter reset the editor schedules after a run and the end of
    // the page's gestures, the parameters hold.
    assert.ok(await until(async () => (await host.editor()).meterResets >= 1, 30000), 'the editor reset the meters after the run');
    for (const s of SETTINGS) {
      const st = await until(async () => { const x = await host.state(s.id); return x.begins === x.ends && x; }, 30000);
      assert.ok(st, `${s.id} gestures all ended`);
      assert.ok(Math.abs(st.value - proposal[s.key]) < 1e-3, `${s.id} holds ${proposal[s.key]}, has ${st.value}`);
      assert.equal(st.outside, before[s.id].state.outside, `${s.id} never changed outside a gesture`);
      assert.equal((await page.locator(`[data-knob=${s.knob}] .knob-val`).innerText()).trim(), knobText(proposal[s.key]));
    }
    const idle = await page.evaluate(() => window.__t.setAssist.filter(([, s]) => s === 'idle').length);
    assert.equal(idle, 0, 'the run never went back to idle');
    assert.equal((await button.innerText()).trim(), 'ASSIST ✓');
    assert.equal(host.assistLines.length, 1);
    assert.deepEqual(errors, []);
  });
});
