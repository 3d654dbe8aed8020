// Displays and ASSIST in real Chromium: what MG.setMeters, MG.setScope, MG.setAssist
// and MG.assistResult do to the page, and the screenshot artefact.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openBrowser, openPage, withClockedPage, sent, clearSent, rendered, METER_PACKET, scopePair, PAGE_DIR, HANG_MS } from './harness.mjs';
import {
  SAMPLER_MS, FEED_TIMEOUT_MS, GLIDE_MS, ASSIST_DEMO_MS, ASSIST_SILENCE_MS,
} from '../../src/constants.js';

const M = '\u2212';
let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser.close(); });

const points = (d) => [...d.matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
const attr = (page, sel, name) => page.locator(sel).first().getAttribute(name);
const text = (page, sel) => page.locator(sel).first().textContent();
const near = (a, b, tol = 0.11) => Math.abs(a - b) <= tol;

describe('readouts and verdicts', () => {
  it('a meter packet redraws every readout', async () => {
    const page = await openPage(browser.context);
    await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
    const read = () => page.evaluate(() => {
      const t = (s) => document.querySelector(s).textContent;
      return {
        stage: t('[data-bind="stage.in"] .val'), stageWord: t('[data-bind="stage.in"] .stage-word'),
        peak: t('[data-bind="meter.in.peak"] .val'), rms: t('[data-bind="meter.in.rms"] .val'),
        punchIn: t('[data-bind="meter.in.punch"] .val') + ' ' + t('[data-bind="meter.in.punch"] .punch-word'),
        punchOut: t('[data-bind="meter.out.punch"] .val') + ' ' + t('[data-bind="meter.out.punch"] .punch-word'),
        tp: t('[data-bind="meter.out.tp"] .val'), over: t('[data-bind="meter.out.over"] .val'),
        lufs: t('.lufs .val'), lra: t('.lufs .cap.small'),
        cards: [...document.querySelectorAll('.card')].map((c) => [c.querySelector('.cap').textContent, c.querySelector('.hint').textContent, c.querySelector('.val').textContent, c.querySelector('.word').textContent]),
      };
    });
    assert.deepEqual(await read(), {
      stage: `${M}0.6VU`, stageWord: '✓ staged', peak: `${M}3.3dBFS`, rms: `${M}17.9dBFS`,
      punchIn: '13.4dB ✓ open', punchOut: '11.0dB ↓ 2.5 dB spent', tp: `${M}1.0 / ${M}1.1dBTP`, over: '0clean',
      lufs: `${M}14.3LUFS`, lra: 'INTEGRATED · LRA 5.6',
      cards: [
        ['CLIP', '', `${M}2.4dB`, 'TRIM'],
        ['LIMIT', '', `${M}1.4dB`, 'TOUCH'],
        ['LOUDNESS', '✓ on target', `${M}14.3LUFS`, 'ON TARGET'],
      ],
    });
    await page.close();
  });

  it('verdicts turn exactly at their boundaries; packets with missing keys keep the rest', async () => {
    const page = await openPage(browser.context);
    await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
    const table = [
      [{ inVu: -1.0 }, '[data-bind="stage.in"] .stage-word', '✓ staged', 'rgb(237, 147, 177)'],
      [{ inVu: -1.1 }, '[data-bind="stage.in"] .stage-word', 'push input +1.1', 'rgb(212, 83, 126)'],
      [{ inVu: 2 }, '[data-bind="stage.in"] .stage-word', `trim input ${M}2.0`, 'rgb(212, 83, 126)'],
      [{ lufsI: -14.5 }, '[data-bind="stat.loud"] .word', 'ON TARGET'],
      [{ lufsI: -14.5 }, '[data-bind="stat.loud"] .hint', '✓ on target'],
      [{ lufsI: -14.6 }, '[data-bind="stat.loud"] .word', 'LOW'],
      [{ lufsI: -14.6 }, '[data-bind="stat.loud"] .hint', 'push gain +0.6'],
      [{ lufsI: -12 }, '[data-bind="stat.loud"] .hint', `pull ${M}2.0`],
      [{ clipGr: 0.99 }, '[data-bind="stat.clip"] .word', 'LIGHT'],
      [{ clipGr: 1.0 }, '[data-bind="stat.clip"] .word', 'TRIM'],
      [{ clipGr: 6 }, '[data-bind="stat.clip"] .word', 'SLAM'],
      [{ limGr: 11.99 }, '[data-bind="stat.limit"] .word', 'LEAN'],
      [{ limGr: 12 }, '[data-bind="stat.limit"] .word', 'WALL'],
      [{ punchIn: 14, punchOut: 13 }, '[data-bind="meter.out.punch"] .punch-word', '✓ kept'],
      [{ punchIn: 14, punchOut: 12.5 }, '[data-bind="meter.out.punch"] .punch-word', '↓ 1.5 dB spent'],
      [{ over: 1 }, '[data-bind="meter.out.over"] .val', '1over', 'rgb(212, 83, 126)'],
      [{ over: 7 }, '[data-bind="meter.out.over"] .val', '7overs', 'rgb(212, 83, 126)'],
      [{ over: 0 }, '[data-bind="meter.out.over"] .val', '0clean', 'rgb(180, 180, 180)'],
    ];
    for (const [packet, sel, want, colour] of table) {
      await page.evaluate((m) => MG.setMeters(m), packet);
      assert.equal(await text(page, sel), want, JSON.stringify(packet));
      if (colour) assert.equal(await page.locator(sel).first().evaluate((e) => getComputedStyle(e).color), colour);
    }
    // None of those packets carried lra or tpL.
    assert.equal(await text(page, '.lufs .cap.small'), 'INTEGRATED · LRA 5.6');
    assert.equal(await text(page, '[data-bind="meter.out.tp"] .val'), `${M}1.0 / ${M}1.1dBTP`);
    assert.deepEqual(await sent(page), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('VU needles, LUFS bar and punch bars follow the packet and the target', async () => {
    const page = await openPage(browser.context);
    const packet = { ...METER_PACKET, inVu: -4, lufsM: -15.5, lufsI: -16, lufsS: -15, tpL: -2, tpR: -0.5, punchIn: 10 };
    await page.evaluate((m) => { MG.setMeters(m); MG.setParam('target', 1); }, packet);
    const g = await page.evaluate(() => [...document.querySelectorAll('.vu')].map((vu) => {
      const l = (c) => vu.querySelector(c);
      const a = (e) => Math.atan2(e.x2.baseVal.value - e.x1.baseVal.value, e.y1.baseVal.value - e.y2.baseVal.value) * 180 / Math.PI;
      // The face's ticks by their labels: where the needle has to point at those readings.
      const labels = [...vu.querySelectorAll('.vu-label')].map((e) => e.textContent);
      const ticks = Object.fromEntries([...vu.querySelectorAll('.vu-tick')].map((e, i) => [labels[i], a(e)]));
      return { needle: a(l('.vu-needle')), ticks, caption: l('.vu-cap').textContent, over: Number(getComputedStyle(l('.vu-over')).opacity) };
    }));
    // −4 VU is half-way between the −5 and −3 ticks.
    assert.ok(near(g[0].needle, (g[0].ticks[`${M}5`] + g[0].ticks[`${M}3`]) / 2, 0.01), `IN at ${g[0].needle}°`);
    assert.equal(g[0].caption, 'IN');
    assert.equal(g[0].over, 0.35);
    // OUT reads momentary loudness against CD (−9): −6.5 LU, a quarter of the way from the −7 tick to the −5.
    const [t7, t5] = [g[1].ticks[`${M}7`], g[1].ticks[`${M}5`]];
    assert.ok(near(g[1].needle, t7 + (t5 - t7) / 4, 0.01), `OUT at ${g[1].needle}°`);
    assert.equal(g[1].caption, 'OUT · CD');
    const lufs = await page.evaluate(() => ({
      bar: Number(document.querySelector('.lufs-fill').getAttribute('y')),
      short: Number(document.querySelector('.lufs-short').getAttribute('y')),
      target: Number(document.querySelector('.lufs-target').getAttribute('y1')),
      punch: document.querySelector('[data-bind="meter.in.punch"] .fill').style.width,
    }));
    // 174 px for 30 LU from y 10: −16 LUFS is y 102.8, −15 is 97 (the marker's top 1.5 px above), −9 is 62.2.
    assert.ok(near(lufs.bar, 102.8, 0.001), `bar at ${lufs.bar}`);
    assert.ok(near(lufs.short, 95.5, 0.001), `short-term marker at ${lufs.short}`);
    assert.ok(near(lufs.target, 62.2, 0.001), `target line at ${lufs.target}`);
    assert.equal(lufs.punch, '50%');
    await page.evaluate(() => MG.setMeters({ inVu: 0.4 }));
    assert.equal(await page.locator('.vu-over').first().evaluate((e) => getComputedStyle(e).opacity), '1');
    await page.close();
  });
});

describe('switched-off stages and the over count', () => {
  const words = (page) => page.evaluate(() => ['stat.clip', 'stat.limit'].map((bind) => document.querySelector(`[data-bind="${bind}"] .word`).textContent));
  const over = (page) => text(page, '[data-bind="meter.out.over"] .val');

  it('the card of a stage switched off says OFF, whoever switched it', async () => {
    const page = await openPage(browser.context);
    await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
    const table = [
      [() => MG.setParam('clip.on', false), ['OFF', 'TOUCH']],
      [() => MG.setParam('limit.on', 0), ['OFF', 'OFF']],
      [() => MG.setParam('clip.on', true), ['TRIM', 'OFF']],
      [() => MG.setParam('limit.on', 1), ['TRIM', 'TOUCH']],
    ];
    for (const [push, want] of table) {
      await page.evaluate(push);
      assert.deepEqual(await words(page), want);
    }
    // A switch pressed on the page, in silence: the stage is still out, not merely idle.
    await page.click('[data-bind="limit.on"]');
    await page.evaluate(() => MG.setMeters({ clipGr: 0, limGr: 0, clipGrNow: 0, limGrNow: 0 }));
    assert.deepEqual(await words(page), ['LIGHT', 'OFF']);
    assert.equal(await text(page, '[data-bind="stat.limit"] .val'), '0.0dB');
    await page.close();
  });

  it('a count of 0 overs reads 0, in silence too; only a count the meters do not have is a dash', async () => {
    const page = await openPage(browser.context);
    const silence = { inVu: -78.99, outVu: -78.99, inPk: -100, inRms: -100, tpL: -200, tpR: -200, lufsI: -70, lufsS: -70, lufsM: -70, over: 0 };
    const table = [
      [METER_PACKET, '0clean'],
      [{ over: 2 }, '2overs'],
      [silence, '0clean'],
      [{ over: null }, '—'],
      [{ over: -1 }, '—'],
      [{ over: 0 }, '0clean'],
    ];
    for (const [packet, want] of table) {
      await page.evaluate((m) => MG.setMeters(m), packet);
      assert.equal(await over(page), want, JSON.stringify(packet));
    }
    await page.close();
  });
});

describe('glasses', () => {
  it('the reduction glass scrolls the history right-aligned on the 15 dB scale, capped at 222 points', async () => {
    const page = await openPage(browser.context);
    // Packets and the read in one script, so no sampler tick lands in between.
    const d = await page.evaluate(async (m) => {
      for (let i = 0; i < 300; i++) MG.setMeters({ ...m, clipGrNow: i % 2 ? 3 : 20, limGrNow: 2 });
      await null; // the render is queued as a microtask
      await null;
      return {
      clip: document.querySelector('.red-clip').getAttribute('d'),
      limit: document.querySelector('.red-limit').getAttribute('d'),
      wave: document.querySelector('.red-wave').getAttribute('d'),
      ceiling: document.querySelector('.ceil-label').textContent,
      };
    }, METER_PACKET);
    const clip = points(d.clip);
    const limit = points(d.limit);
    assert.equal(clip.length, 222 + 2);
    assert.ok(near(clip[1][0], 8) && near(clip.at(-2)[0], 452), 'spans 8 to 452');
    // 208 px for 15 dB from y 24: 3 dB is y 65.6, 15 dB y 232, 5 dB y 93.3.
    assert.ok(near(clip.at(-2)[1], 65.6), 'newest point at the right');
    assert.ok(near(clip.at(-3)[1], 232), 'capped at 15 dB');
    assert.ok(near(limit.at(-2)[1], 93.3), 'limiter stacked under the clipper');
    // The envelope: 208 px for 30 dB, −6.4 dB is y 68.4.
    assert.ok(near(points(d.wave).at(-2)[1], 68.4));
    assert.equal(d.ceiling, `CEILING ${M}1.0 dBTP`);
    await page.close();
  });

  it('the transfer glass draws the scope pair, the law, the knee and the lines', async () => {
    const page = await openPage(browser.context);
    const [input, output] = scopePair();
    input[0] = -30;
    // Known levels in the output trace: the glass's bottom and top edges, half-way, and beyond both.
    const known = { 5: [-24, 224], 40: [0, 12], 80: [-12, 118], 120: [3, 12], 160: [-30, 224] };
    for (const [i, [db]] of Object.entries(known)) output[i] = db;
    await page.evaluate(([m, a, b]) => { MG.setMeters(m); MG.setScope(a, b); }, [METER_PACKET, input, output]);
    await page.waitForFunction(() => document.querySelector('.wave-out').getAttribute('d').split('L').length === 214);
    const t = await page.evaluate(() => ({
      inArea: document.querySelector('.wave-in').getAttribute('d'),
      outArea: document.querySelector('.wave-out').getAttribute('d'),
      labels: [...document.querySelectorAll('.transfer .glass-label')].map((e) => e.textContent),
    }));
    const inPts = points(t.inArea);
    assert.equal(inPts.length, 212 + 2);
    assert.deepEqual(inPts[1], [24, 224], 'the first point at the left edge, clamped to −24');
    assert.ok(near(inPts[212][0], 236));
    const outPts = points(t.outArea);
    for (const [i, [db, y]] of Object.entries(known)) assert.ok(near(outPts[Number(i) + 1][1], y), `point ${i} at ${db} dB`);
    // Every point stands as high as its level: a louder point is never drawn lower.
    const ys = output.map((_, i) => outPts[i + 1][1]);
    for (let i = 0; i < 212; i++) {
      for (let j = 0; j < 212; j++) if (output[i] < output[j]) assert.ok(ys[i] >= ys[j], `points ${i} and ${j}`);
    }
    assert.deepEqual(t.labels, [`CLIP ${M}6.0 dBFS`, `PK ${M}3.3 dBFS`]);
    // An empty pair draws nothing.
    await page.evaluate(() => MG.setScope([], []));
    await page.waitForFunction(() => document.querySelector('.wave-out').getAttribute('d') === '');
    await page.close();
  });

  it('clipper off draws the identity; SOFT 0 puts the knee dot on the CLIP line', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => { MG.setParam('clip.on', false); MG.setParam('clip.threshold', -10); MG.setParam('clip.soft', 50); });
    const off = await page.evaluate(() => ({
      curve: document.querySelector('.curve').getAttribute('d'),
      clipY: Number(document.querySelector('.clip-line').getAttribute('y1')),
      knee: Number(document.querySelector('.knee').getAttribute('height')),
    }));
    const curve = points(off.curve);
    assert.equal(curve.length, 97);
    for (const [x, y] of curve) assert.ok(near(x + y, 248), 'on the diagonal');
    // −10 dB is 14 of the glass's 24 dB up its 212 px: y 100.3; SOFT 50 % is a 4 dB band, 35.3 px.
    assert.ok(near(off.clipY, 100.33), 'the CLIP line still moves');
    assert.ok(near(off.knee, 35.33), 'the knee band still follows SOFT');
    await page.evaluate(() => { MG.setParam('clip.on', true); MG.setParam('clip.soft', 0); });
    const hard = await page.evaluate(() => ({
      curve: document.querySelector('.curve').getAttribute('d'),
      knee: Number(document.querySelector('.knee').getAttribute('height')),
      dot: [Number(document.querySelector('.dot').getAttribute('cx')), Number(document.querySelector('.dot').getAttribute('cy'))],
      clipY: Number(document.querySelector('.clip-line').getAttribute('y1')),
    }));
    assert.equal(hard.knee, 0);
    // −10 dB across: x 147.7.
    assert.ok(near(hard.dot[0], 147.67) && near(hard.dot[1], hard.clipY, 0.001));
    const pts = points(hard.curve);
    assert.ok(near(pts.at(-1)[1], 100.33), 'flat at the threshold');
    assert.ok(near(pts[0][1], 224));
    await page.close();
  });

  it('layer switches show and hide their layers', async () => {
    const page = await openPage(browser.context);
    const op = () => page.evaluate(() => ['.red-clip', '.red-limit', '.red-wave'].map((s) => getComputedStyle(document.querySelector(s)).opacity));
    assert.deepEqual(await op(), ['1', '1', '0']);
    await page.click('[data-bind="layer.clip"]');
    await page.click('[data-bind="layer.wave"]');
    assert.deepEqual(await op(), ['0', '1', '1']);
    await page.evaluate(() => MG.setParam('layer.limit', false));
    assert.deepEqual(await op(), ['0', '0', '1']);
    const lamps = await page.evaluate(() => [...document.querySelectorAll('.layer .lamp')].map((e) => getComputedStyle(e).backgroundColor));
    assert.deepEqual(lamps, ['rgb(61, 61, 61)', 'rgb(61, 61, 61)', 'rgb(154, 154, 154)']);
    await page.close();
  });
});

describe('demo programme', () => {
  it('runs without a feed, stops while packets arrive and comes back when they stop', async () => {
    // The page's time moves only when the test moves it: the sampler ticks and the feed's
    // timeout are reached by the test, never by how fast the machine runs.
    await withClockedPage(async (page) => {
      const stage = () => page.evaluate(() => document.querySelector('[data-bind="stage.in"] .val').textContent);
      // Points of the reduction trace, which grows by one a tick up to the 222 it keeps.
      const count = () => page.evaluate(() => document.querySelector('.red-clip').getAttribute('d').split('L').length - 2);
      const grown = (from, by) => Math.min(from + by, 222);
      const first = await stage();
      const start = await count();
      await page.clock.runFor(SAMPLER_MS * 20);
      assert.notEqual(await stage(), first, 'the demo moves the meters');
      assert.ok((await count()) >= grown(start, 20), 'and fills the history');
      await page.evaluate(() => MG.setMeters({ inVu: -5 }));
      const n = await count();
      // Four sampler ticks with the feed live: they append to the history but leave the meters alone.
      await page.clock.runFor(SAMPLER_MS * 4);
      assert.ok((await count()) >= grown(n, 4), 'the sampler ran');
      assert.equal(await stage(), `${M}5.0VU`);
      // Once the packets have stopped for longer than the feed's timeout the demo takes the meters
      // back: the same sampler would have moved them above had it not left a live feed alone.
      await page.clock.runFor(FEED_TIMEOUT_MS + SAMPLER_MS * 4);
      assert.notEqual(await stage(), `${M}5.0VU`, 'the demo resumes');
    });
  });
});

describe('ASSIST', () => {
  const label = (page) => text(page, '.assist-text');
  const strip = (page) => page.locator('.strip').evaluate((e) => getComputedStyle(e).opacity);
  const rings = (page) => page.evaluate(() => ['inputGain', 'clip', 'limGain', 'outputGain'].map((k) => Number(document.querySelector(`[data-knob=${k}] .ring`).style.opacity)));

  it('press, result with glide, values sent at the end, hand drag makes it stale, press releases', async () => {
    const page = await openPage(browser.context);
    await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
    // Not listening: ignored. A glide would move the knobs on each of the next frames; three
    // frames and a later change drawn on, they have not moved and nothing was sent.
    await page.evaluate(() => MG.assistResult({ inputGain: -12, clip: -8.25, limGain: 7 }));
    await rendered(page, { frames: 3 });
    assert.deepEqual(await sent(page), []);
    assert.deepEqual(await page.locator('.knob-val').allTextContents(), ['0.0', `${M}6.0`, '+4.0', `${M}1.0`, '2.0 ms', 'AUTO', '0.0']);

    await page.click('[data-bind="assist"]');
    assert.deepEqual(await sent(page), [['assist.run', 1]]);
    assert.equal(await label(page), 'LISTENING…');
    assert.deepEqual(await rings(page), [0.4, 0.4, 0.4, 0]);
    await clearSent(page);

    // Record, on every frame of the glide, the INPUT GAIN knob text and how many messages had
    // gone out, until the first frame after the messages.
    await page.evaluate(() => {
      window.__glide = [];
      const f = () => {
        window.__glide.push([document.querySelector('[data-knob=inputGain] .knob-val').textContent, window.__sent.length]);
        if (window.__sent.length < 3) requestAnimationFrame(f);
      };
      requestAnimationFrame(f);
      MG.setMeters({ inVu: -0.5 });
      MG.assistResult({ 'input.gain': -2.5, clip: -8.25 });
    });
    await page.waitForFunction(() => window.__glide.length && window.__glide.at(-1)[1] >= 3, null, { timeout: HANG_MS });
    assert.deepEqual(await sent(page), [['input.gain', -2.5], ['clip.threshold', -8.25], ['limit.gain', 4]]);
    const glide = await page.evaluate(() => window.__glide.slice());
    const values = glide.map(([s]) => Number(s.replace('\u2212', '-')));
    // Nothing is sent before the glide ends: no frame shows a message before the knob has landed.
    for (const [shown, count] of glide) if (count > 0) assert.equal(shown, `${M}2.5`, `messages sent with the knob at ${shown}`);
    const between = glide.filter(([, count], i) => count === 0 && values[i] < 0 && values[i] > -2.5);
    assert.ok(between.length >= 2, `intermediate values shown: ${glide.slice(0, 12)}`);
    for (let i = 1; i < values.length; i++) assert.ok(values[i] <= values[i - 1], 'the glide never turns back');
    assert.equal(await label(page), 'ASSIST ✓');
    assert.equal(await text(page, '[data-knob=clip] .knob-val'), `${M}8.3`);
    assert.deepEqual(await rings(page), [1, 1, 1, 0]);
    assert.equal(await strip(page), '1');

    // A value from the native side is not a hand move.
    await page.evaluate(() => MG.setParam('clip.threshold', -9));
    assert.equal(await strip(page), '1');
    // A hand drag is.
    await clearSent(page);
    const b = await page.locator('[data-knob=clip] .knob-dial').boundingBox();
    await page.mouse.move(b.x + 40, b.y + 40);
    await page.mouse.down();
    await page.mouse.move(b.x + 40, b.y + 30);
    await page.mouse.up();
    assert.deepEqual(await sent(page), [['clip.threshold', -7.5]]);
    assert.equal(await strip(page), '0.55');
    assert.deepEqual(await rings(page), [0, 0, 0, 0]);

    // Pressing ASSIST ✓ releases: no message, settings stay, strip back.
    await clearSent(page);
    await page.click('[data-bind="assist"]');
    assert.deepEqual(await sent(page), []);
    assert.equal(await label(page), 'ASSIST');
    assert.equal(await strip(page), '1');
    assert.equal(await text(page, '[data-knob=clip] .knob-val'), `${M}7.5`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('cancel while listening, native states, and results after a cancel are ignored', async () => {
    const page = await openPage(browser.context);
    await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
    await page.click('[data-bind="assist"]');
    await page.click('[data-bind="assist"]');
    assert.deepEqual(await sent(page), [['assist.run', 1], ['assist.cancel', 1]]);
    assert.equal(await label(page), 'ASSIST');
    const result = { inputGain: 5, clip: -3, limGain: 9 };
    await page.evaluate((r) => MG.assistResult(r), result);
    // Three frames and a later change drawn on, no glide has moved the knob.
    await rendered(page, { frames: 3 });
    assert.equal(await text(page, '[data-knob=inputGain] .knob-val'), '0.0');
    const table = [['listening', 'LISTENING…'], ['set', 'LISTENING…'], ['bogus', 'LISTENING…'], ['idle', 'ASSIST']];
    for (const [st, want] of table) {
      await page.evaluate((s) => MG.setAssist(s), st);
      assert.equal(await label(page), want, st);
    }
    assert.equal((await sent(page)).length, 2);
    // The same result while listening is taken: it was refused for the state, not for its values.
    await page.click('[data-bind="assist"]');
    await page.evaluate((r) => MG.assistResult(r), result);
    await page.waitForFunction(() => window.__sent.length >= 6, null, { timeout: HANG_MS });
    assert.deepEqual((await sent(page)).slice(2), [['assist.run', 1], ['input.gain', 5], ['clip.threshold', -3], ['limit.gain', 9]]);
    assert.equal(await text(page, '[data-knob=inputGain] .knob-val'), '+5.0');
    await page.close();
  });

  const heard = (page) => page.locator('.assist-heard').textContent();
  const why = (page) => page.locator('.assist-why').textContent();
  const knobs = (page) => page.evaluate(() => ['inputGain', 'clip', 'limGain'].map((key) => document.querySelector(`[data-knob=${key}] .knob-val`).textContent));
  const FAILED = 'heard only 0.0 s \u2014 start playback';

  it('while listening the page shows how much has been heard of the planned time', async () => {
    const page = await openPage(browser.context);
    await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
    await page.click('[data-bind="assist"]');
    // The first report may come without the seconds; a report without them keeps what is shown.
    const table = [
      [['listening'], ''],
      [['listening', { heard: 0, planned: 15 }], 'heard 0.0 / 15.0 s'],
      [['listening', { heard: 2.3, planned: 15.0 }], 'heard 2.3 / 15.0 s'],
      [['listening'], 'heard 2.3 / 15.0 s'],
      [['listening', { heard: 10.7, planned: 12.5 }], 'heard 10.7 / 12.5 s'],
    ];
    for (const [args, want] of table) {
      await page.evaluate((report) => MG.setAssist(...report), args);
      assert.equal(await heard(page), want, JSON.stringify(args));
      assert.equal(await label(page), 'LISTENING…');
      assert.equal(await page.locator('.assist-heard').isVisible(), want !== '');
    }
    // The proposal ends the count.
    await page.evaluate(() => MG.assistResult({ inputGain: -1, clip: -8, limGain: 6 }));
    await page.waitForFunction(() => document.querySelector('.assist-text').textContent === 'ASSIST ✓', null, { timeout: HANG_MS });
    assert.equal(await heard(page), '');
    assert.equal(await why(page), '');
    await page.close();
  });

  it('a failed run shows why until the next press; the knobs show what the plug-in puts back', async () => {
    // No feed, so a press arms the demo's proposal; the plug-in's first word must disarm it.
    await withClockedPage(async (page) => {
      await page.evaluate(() => { MG.setParam('input.gain', -3.5); MG.setParam('clip.threshold', -9.5); MG.setParam('limit.gain', 6); });
      await page.click('[data-bind="assist"]');
      // The plug-in listens through a neutral tandem, hears nothing, gives up and restores the three.
      await page.evaluate(() => {
        MG.setAssist('listening');
        MG.setParam('input.gain', 0); MG.setParam('clip.threshold', 0); MG.setParam('limit.gain', 0);
        MG.setAssist('listening', { heard: 0, planned: 15 });
      });
      assert.deepEqual(await knobs(page), ['0.0', '0.0', '0.0']);
      await page.evaluate((reason) => {
        MG.setAssist('idle', { why: reason });
        MG.setParam('input.gain', -3.5); MG.setParam('clip.threshold', -9.5); MG.setParam('limit.gain', 6);
      }, FAILED);
      const showsTheRestore = async () => {
        assert.equal(await label(page), 'ASSIST');
        assert.equal(await why(page), FAILED);
        assert.equal(await heard(page), '');
        assert.deepEqual(await knobs(page), [`${M}3.5`, `${M}9.5`, '+6.0']);
        assert.deepEqual(await rings(page), [0, 0, 0, 0]);
        assert.equal(await strip(page), '1');
      };
      await showsTheRestore();
      // Past the demo's wait and a glide's length, with the editor's plain idle in between: nothing
      // landed over the restored values, nothing was sent back, and the reason is still there.
      await page.clock.runFor(ASSIST_DEMO_MS + GLIDE_MS);
      await page.evaluate(() => MG.setAssist('idle'));
      await page.clock.runFor(GLIDE_MS);
      await showsTheRestore();
      assert.deepEqual(await sent(page), [['assist.run', 1]]);
      // The next press starts afresh.
      await page.click('[data-bind="assist"]');
      assert.equal(await why(page), '');
      assert.equal(await page.locator('.assist-why').isVisible(), false);
      assert.equal(await label(page), 'LISTENING…');
      assert.deepEqual(page.errors, []);
    });
  });

  it('a value the plug-in pushes during a glide wins; a cancel during a glide puts back what the plug-in holds', async () => {
    await withClockedPage(async (page) => {
      await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
      await page.click('[data-bind="assist"]');
      await page.evaluate(() => MG.assistResult({ inputGain: -2, clip: -8, limGain: 9 }));
      await page.clock.runFor(GLIDE_MS / 3);
      const mid = await knobs(page);
      assert.notDeepEqual(mid, ['0.0', `${M}6.0`, '+4.0'], 'the glide has begun');
      assert.notDeepEqual(mid, [`${M}2.0`, `${M}8.0`, '+9.0'], 'and not ended');
      await page.evaluate(() => MG.setParam('input.gain', 1.5));
      await page.clock.runFor(GLIDE_MS);
      assert.equal(await label(page), 'ASSIST ✓');
      assert.deepEqual(await knobs(page), ['+1.5', `${M}8.0`, '+9.0']);
      assert.deepEqual(await sent(page), [['assist.run', 1], ['clip.threshold', -8], ['limit.gain', 9]]);
      // The ASSIST ring only on the knobs ASSIST set.
      assert.deepEqual(await rings(page), [0, 1, 1, 0]);

      // Release, run again, and cancel while the next proposal glides.
      await page.click('[data-bind="assist"]');
      await page.click('[data-bind="assist"]');
      await clearSent(page);
      await page.evaluate(() => MG.assistResult({ inputGain: 3, clip: -4, limGain: 12 }));
      await page.clock.runFor(GLIDE_MS / 3);
      assert.notDeepEqual(await knobs(page), ['+1.5', `${M}8.0`, '+9.0'], 'the second glide has begun');
      await page.click('[data-bind="assist"]');
      assert.deepEqual(await knobs(page), ['+1.5', `${M}8.0`, '+9.0']);
      await page.clock.runFor(GLIDE_MS * 2);
      assert.deepEqual(await knobs(page), ['+1.5', `${M}8.0`, '+9.0']);
      assert.deepEqual(await sent(page), [['assist.cancel', 1]]);
      assert.equal(await label(page), 'ASSIST');
    });
  });

  it('the page gives up only after a long silence from the plug-in, and says so', async () => {
    await withClockedPage(async (page) => {
      await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
      await page.click('[data-bind="assist"]');
      await page.evaluate(() => MG.setAssist('listening', { heard: 1, planned: 15 }));
      // Each report restarts the wait: twice almost the whole silence, and still listening.
      for (const seconds of [1.1, 1.2]) {
        await page.clock.runFor(ASSIST_SILENCE_MS - 1000);
        assert.equal(await label(page), 'LISTENING…');
        await page.evaluate((heardNow) => MG.setAssist('listening', { heard: heardNow, planned: 15 }), seconds);
      }
      assert.equal(await why(page), '');
      await page.clock.runFor(ASSIST_SILENCE_MS + 1000);
      assert.equal(await label(page), 'ASSIST');
      assert.equal(await why(page), 'no answer from the plug-in');
      assert.equal(await heard(page), '');
      // The plug-in is told to stop, so a run that is only slow puts its settings back.
      assert.deepEqual(await sent(page), [['assist.run', 1], ['assist.cancel', 1]]);
    });
  });

  it('without a feed, a press lands the demo proposal after its wait', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => { MG.setParam('input.gain', 1); MG.setParam('limit.gain', 4); MG.setParam('assist.intensity', 'MILD'); });
    await page.click('[data-bind="assist"]');
    await page.waitForFunction(() => window.__sent.length >= 4, null, { timeout: HANG_MS });
    const got = await sent(page);
    assert.deepEqual(got.map((e) => e[0]), ['assist.run', 'input.gain', 'clip.threshold', 'limit.gain']);
    const [, [, input], [, clip], [, gain]] = got;
    assert.ok(input >= -12 && input <= 12);
    assert.ok(Math.abs(clip - (-4.1 + input - 1)) <= 0.011, 'clip sits the intensity below the staged peak');
    assert.ok(gain >= 0 && gain <= 24);
    assert.equal(await label(page), 'ASSIST ✓');
    assert.equal(await text(page, '[data-bind="stat.loud"] .val'), `${M}13.8LUFS`);
    await page.close();
  });
});

describe('screenshot', () => {
  it('draws the whole page on its dark surface with a fixed meter packet (saved as an artefact)', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(([m, s]) => {
      // Fill the history with a steady programme, then the fixed packet.
      for (let i = 0; i < 222; i++) {
        const hit = Math.exp(-9 * ((i / 15) % 1));
        MG.setMeters({ ...m, clipGrNow: 0.6 + 2.6 * hit, limGrNow: 0.5 + 1.6 * hit, env: -14 + 10 * hit });
      }
      MG.setMeters(m);
      MG.setScope(s[0], s[1]);
    }, [METER_PACKET, scopePair()]);
    await page.waitForFunction(() => document.querySelector('.wave-out').getAttribute('d').split('L').length === 214);
    const dir = join(PAGE_DIR, 'artifacts');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'page.png');
    const png = await page.screenshot({ path: file });
    console.log(`# screenshot: ${file}`);
    // Read the picture back: the surface colour in the root's padding, the pink of the
    // reduction traces inside the reduction glass, and the glasses' dark wells.
    const px = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x, y) => [...g.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)];
      const red = document.querySelector('.reduction').getBoundingClientRect();
      const data = g.getImageData(red.left, red.top, red.width, red.height).data;
      let pink = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 200 && data[i + 1] > 120 && data[i + 1] < 170 && data[i + 2] > 150) pink++;
      const tr = document.querySelector('.transfer').getBoundingClientRect();
      return { size: [img.width, img.height], surface: at(12, 336), pink, glass: at(tr.left + 30, tr.top + 30) };
    }, png.toString('base64'));
    assert.deepEqual(px.size, [1344, 672]);
    assert.deepEqual(px.surface, [45, 45, 45], 'the root surface #2d2d2d');
    assert.ok(px.pink > 2000, `the clipper trace is drawn in pink (${px.pink} px)`);
    assert.ok(Math.max(...px.glass) < 45, `the glass is darker than the surface (${px.glass})`);
    await page.close();
  });
});
