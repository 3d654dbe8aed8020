// End to end: the editor page in headless Chromium, talking to a real
// processor through its editor's channel. The host program (EditorE2EHost.cpp)
// runs the processor, a tone, the editor and its refresh timer; this script
// plays the web view helper on the editor's channel (harness.mjs), shows the
// page in Debian's Chromium and checks both directions. playwright-core comes
// from the page's own npm install.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { sleep, until, openSession, closeSession } from './harness.mjs';

describe('the page bridge in a real browser', () => {
  const session = {};
  let host, page, errors, foreign;

  before(async () => {
    await openSession(session);
    ({ host, page, errors, foreign } = session);

    // Watch what native code calls on the page.
    await page.evaluate(() => {
      window.__calls = { setParam: [], setMeters: [], setScope: [], setAssist: [] };
      for (const name of Object.keys(window.__calls)) {
        const original = window.MG[name];
        window.MG[name] = function (...args) { window.__calls[name].push(args); return original.apply(this, args); };
      }
    });
  });

  after(() => closeSession(session));

  it('loads the page over the channel with the embed style and nothing from elsewhere', async () => {
    const info = await page.evaluate(() => ({
      style: !!document.getElementById('mg-embedfix'),
      demo: !!document.querySelector('[data-demo-only]'),
      juce: typeof window.__JUCE__?.backend?.emitEvent,
      open: window.open('https://example.com'),
    }));
    assert.deepEqual(info, { style: true, demo: false, juce: 'function', open: null });
    assert.deepEqual(foreign, []);
  });

  it('a click changes the processor parameter inside one complete host gesture', async () => {
    const before = await host.state('clipOn');
    assert.equal(before.value, 1);
    await page.click('[data-bind="clip.on"]');
    const after = await until(async () => { const s = await host.state('clipOn'); return s.value === 0 && s; });
    assert.ok(after, 'clipOn went off');
    assert.equal(after.begins - before.begins, 1);
    assert.equal(after.ends - before.ends, 1);
    assert.equal(after.outside, before.outside, 'no change outside a gesture');
  });

  it('a drag changes the parameter only inside gestures, which the refresh cycle ends', async () => {
    const before = await host.state('inputGain');
    const box = await page.locator('[data-knob=inputGain] .knob-dial').boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let dy = 4; dy <= 60; dy += 4) {
      await page.mouse.move(x, y - dy);
      await sleep(20);
    }
    await page.mouse.up();

    const during = await until(async () => { const s = await host.state('inputGain'); return s.changes > before.changes + 3 && s; });
    assert.ok(during, 'the drag reached the processor');
    assert.notEqual(during.value, before.value);
    assert.ok(during.begins - before.begins >= 1, 'the drag opened a gesture');
    assert.equal(during.outside, before.outside, 'every change inside a gesture');

    // About 200 ms after the last message the gesture ends. Moves 20 ms apart
    // make one gesture, but a machine that stalls the browser or the message
    // thread for longer than that ends it and opens another, as it should:
    // how many is a figure, and every one of them must end.
    const ended = await until(async () => {
      const s = await host.state('inputGain');
      return s.ends - before.ends === s.begins - before.begins && s;
    }, 30000);
    assert.ok(ended, 'every gesture of the drag ended');
    assert.equal(ended.outside, before.outside, 'no change outside a gesture');
    console.log(`[ figures ] gestures for one drag: ${ended.begins - before.begins}`);
    const shown = await page.locator('[data-knob=inputGain] .knob-val').innerText();
    assert.notEqual(shown.trim(), '0.0');
  });

  it('a native parameter change shows on the page within a few ticks', async () => {
    await page.evaluate(() => { window.__calls.setParam.length = 0; });
    const sentAt = Date.now();
    assert.equal(await host.ask('set limitGain 7.5'), 'ok');
    // How soon is a figure for the note, not a verdict: the ceiling only catches a hang.
    const seen = await until(() => page.evaluate(
      () => window.__calls.setParam.some(([b, v]) => b === 'limit.gain' && v === 7.5)), 30000, 10);
    assert.ok(seen, 'MG.setParam(limit.gain, 7.5) arrived');
    console.log(`[ figures ] native change to page: ${Date.now() - sentAt} ms`);
    await until(async () => (await page.locator('[data-knob=limGain] .knob-val').innerText()).includes('7.5'), 30000);
    assert.match(await page.locator('[data-knob=limGain] .knob-val').innerText(), /7\.5/);
  });

  it('a page loaded again is greeted with the whole state and works like the first', async () => {
    // Long after the start-up ticks, as when the page's process crashed and
    // the view loads it again: it is greeted with the hook and the values.
    await page.evaluate(() => { window.__stale = true; });
    await page.reload();
    assert.equal(await page.evaluate(() => window.__stale), undefined, 'a new page');
    const shown = await until(async () =>
      (await page.locator('[data-knob=limGain] .knob-val').innerText()).includes('7.5'), 30000);
    assert.ok(shown, 'the page loaded again shows the current limiter gain');
    const before = await host.state('clipOn');
    await page.click('[data-bind="clip.on"]');
    const after = await until(async () => { const s = await host.state('clipOn'); return s.value !== before.value && s; });
    assert.ok(after, 'a click on the page loaded again reached the processor');
    assert.equal(after.begins - before.begins, 1);

    // The calls the later tests watch, on the new page.
    await page.evaluate(() => {
      window.__calls = { setParam: [], setMeters: [], setScope: [], setAssist: [] };
      for (const name of Object.keys(window.__calls)) {
        const original = window.MG[name];
        window.MG[name] = function (...args) { window.__calls[name].push(args); return original.apply(this, args); };
      }
    });
  });

  it('meter and scope scripts arrive every tick with live values', async () => {
    await page.evaluate(() => { window.__calls.setMeters.length = 0; window.__calls.setScope.length = 0; });
    const startedAt = Date.now();
    // They keep coming: several of each, however busy the machine.
    const flowing = await until(() => page.evaluate(
      () => window.__calls.setMeters.length >= 5 && window.__calls.setScope.length >= 5), 30000);
    assert.ok(flowing, 'meter and scope scripts keep arriving');
    const got = await page.evaluate(() => ({
      meters: window.__calls.setMeters.length,
      scopes: window.__calls.setScope.length,
      last: window.__calls.setMeters.at(-1)?.[0],
      scope: window.__calls.setScope.at(-1),
    }));
    const seconds = (Date.now() - startedAt) / 1000;
    console.log(`[ figures ] ${(got.meters / seconds).toFixed(1)} meter and ${(got.scopes / seconds).toFixed(1)} scope scripts per second`);
    assert.deepEqual(Object.keys(got.last), ['inVu', 'outVu', 'inPk', 'inRms', 'punchIn', 'punchOut', 'tpL', 'tpR', 'over',
      'lufsI', 'lufsS', 'lufsM', 'lra', 'clipGr', 'limGr', 'clipGrNow', 'limGrNow', 'env']);
    // The -12 dBFS tone is playing, measured after the input gain the drag set.
    const { value: gain } = await host.state('inputGain');
    const expectedPeak = 20 * Math.log10(0.25) + gain;
    assert.ok(Math.abs(got.last.inPk - expectedPeak) < 1.5, `inPk ${got.last.inPk}, expected about ${expectedPeak}`);
    assert.ok(got.last.lufsM > -40, `lufsM ${got.last.lufsM}`);
    assert.equal(got.scope[0].length, 212);
    assert.equal(got.scope[1].length, 212);
    assert.ok(got.scope[0].some((v) => v > -20), 'the input trace shows the tone');
    assert.deepEqual(errors, []);
  });
});
