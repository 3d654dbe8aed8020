// Handling in real Chromium: readings at the meters' extremes, fine drags, the
// wheel, typed values, the right-click menu, the keyboard, menus, undo and A/B,
// the statistics reset, and an accessibility audit with axe-core.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { openBrowser, openPage, withClockedPage, sent, clearSent, rendered, METER_PACKET, HANG_MS } from './harness.mjs';
import { FINE_HOLD_MS } from '../../src/constants.js';

const require = createRequire(import.meta.url);
const M = '\u2212';
let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser.close(); });

const text = (page, sel) => page.locator(sel).first().textContent();
const centre = async (page, sel) => {
  const b = await page.locator(sel).first().boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
};

// ---- readings at the extremes ---------------------------------------------

const KEYS = Object.keys(METER_PACKET);
const FLOORS = {
  inVu: -78.99, outVu: -78.99, inPk: -100, inRms: -100, tpL: -200, tpR: -200, env: -100,
  lufsI: -70, lufsS: -70, lufsM: -70, punchIn: 0, punchOut: 0, lra: 0, over: 0,
  clipGr: 0, limGr: 0, clipGrNow: 0, limGrNow: 0,
};
// Full scale, and the widest values the native side can send (it clamps to ±200).
const FULL = {
  inVu: 21.01, outVu: 21.01, inPk: 0, inRms: 0, tpL: 3.2, tpR: 3.1, env: 0, lufsI: 2.5, lufsS: 3, lufsM: 3,
  punchIn: 0, punchOut: 0, lra: 0, over: 123456, clipGr: 24, limGr: 30, clipGrNow: 24, limGrNow: 30,
};
const WIDEST = {
  inVu: -78.9, outVu: 200, inPk: -99.9, inRms: 200, tpL: -99.9, tpR: -99.9, env: -99, lufsI: -69.9, lufsS: 200, lufsM: -69.9,
  punchIn: 199.9, punchOut: 88.8, lra: 200, over: 99999999, clipGr: 200, limGr: 188.8, clipGrNow: 200, limGrNow: 200,
};
const every = (v) => Object.fromEntries(KEYS.map((k) => [k, v]));
const CASES = [
  ['missing', every(undefined), false],
  ['null', every(null), false],
  ['NaN', every(NaN), false],
  ['+Infinity', every(Infinity), false],
  ['−Infinity', every(-Infinity), false],
  ['floor (silence)', FLOORS, false],
  ['full scale', FULL, true],
  ['widest', WIDEST, true],
  ['one two-digit true peak', { ...METER_PACKET, tpL: -12.3, tpR: 0.4, inVu: -12.3 }, true],
];

/** Everything a reading can go wrong in: texts, drawings and overflow of each box. */
function inspect() {
  const t = (s) => document.querySelector(s).textContent;
  const texts = [...document.querySelectorAll('.stage, .readout, .punch, .card, .lufs, .transfer .glass-label')].map((e) => e.textContent);
  const overflow = [];
  for (const box of document.querySelectorAll('.stage:not(.hidden), .readout, .punch, .card, .lufs')) {
    const r = box.getBoundingClientRect();
    const cs = getComputedStyle(box);
    const right = r.right - parseFloat(cs.borderRightWidth);
    for (const el of box.querySelectorAll('.val, .word, .stage-word, .punch-word, .hint, .cap')) {
      const range = document.createRange();
      range.selectNodeContents(el);
      const b = range.getBoundingClientRect();
      // The LRA caption hangs left into the free space beside the LUFS glass by design.
      const hangs = box.classList.contains('lufs') && el.classList.contains('small');
      if (b.width && (b.right > right + 0.5 || (!hangs && b.left < r.left - 0.5))) overflow.push(`${box.dataset.bind} ${el.className}: "${el.textContent}" ends at ${b.right.toFixed(1)} > ${right.toFixed(1)}`);
    }
  }
  const angle = (l) => Math.atan2(l.x2.baseVal.value - l.x1.baseVal.value, l.y1.baseVal.value - l.y2.baseVal.value) * 180 / Math.PI;
  const needle = (i) => angle(document.querySelectorAll('.vu-needle')[i]);
  // The lowest tick of each face, labelled −20: where a needle rests.
  const rest = (i) => {
    const vu = document.querySelectorAll('.vu')[i];
    return { label: vu.querySelector('.vu-label').textContent, angle: angle(vu.querySelector('.vu-tick')) };
  };
  return {
    texts,
    overflow,
    stageWord: t('[data-bind="stage.in"] .stage-word'),
    loud: [t('[data-bind="stat.loud"] .hint'), t('[data-bind="stat.loud"] .word')],
    bar: Number(document.querySelector('.lufs-fill').getAttribute('height')),
    shortOpacity: document.querySelector('.lufs-short').style.opacity,
    needles: [needle(0), needle(1)],
    rests: [rest(0), rest(1)],
    over: [...document.querySelectorAll('.vu-over')].map((e) => getComputedStyle(e).opacity),
    punchBars: [...document.querySelectorAll('.punch .fill')].map((e) => e.style.width),
    pkLine: document.querySelector('.pk-line').style.opacity,
  };
}

describe('readings at the extremes', () => {
  for (const [name, packet, isReading] of CASES) {
    it(`every meter ${name}: no substituted reading, no overflow`, async () => {
      const page = await openPage(browser.context);
      await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
      // Explicit undefined keys must survive the trip into the page.
      await page.evaluate(([p, undef]) => { for (const k of undef) p[k] = undefined; MG.setMeters(p); },
        [packet, Object.keys(packet).filter((k) => packet[k] === undefined)]);
      await rendered(page);
      const g = await page.evaluate(inspect);
      assert.deepEqual(g.overflow, [], 'every text stays inside its box');
      for (const s of g.texts) assert.doesNotMatch(s, /NaN|Infinity|-|undefined|null/, `"${s}"`);
      assert.deepEqual(page.errors, []);
      if (!isReading) {
        assert.equal(g.stageWord, 'no signal');
        assert.deepEqual(g.loud, ['no signal', '—']);
        assert.equal(g.bar, 0, 'the LUFS bar is empty');
        assert.equal(g.shortOpacity, '0');
        g.needles.forEach((a, i) => {
          assert.equal(g.rests[i].label, `${M}20`);
          assert.ok(Math.abs(a - g.rests[i].angle) < 0.01, `needle at rest on the ${M}20 tick (${a}°, tick ${g.rests[i].angle}°)`);
        });
        assert.deepEqual(g.over, ['0.35', '0.35']);
        assert.deepEqual(g.punchBars, ['0%', '0%']);
        assert.equal(g.pkLine, '0');
        // At the floor a reduction of 0 and a count of 0 overs are readings; anything else is not.
        const judged = name === 'floor (silence)' ? /push|pull|trim|staged|tight|open|kept/ : /push|pull|trim|staged|tight|open|kept|LIGHT|IDLE|clean/;
        for (const s of g.texts) assert.doesNotMatch(s, judged, `"${s}"`);
        if (name !== 'floor (silence)') {
          assert.equal(await text(page, '[data-bind="stat.clip"] .val'), '—dB');
          assert.equal(await text(page, '[data-bind="meter.out.over"] .val'), '—');
        } else {
          // No reduction is a reading, and so is a count of no overs: the cards say so without a sign.
          assert.equal(await text(page, '[data-bind="stat.clip"] .val'), '0.0dB');
          assert.equal(await text(page, '[data-bind="stat.limit"] .word'), 'IDLE');
          assert.equal(await text(page, '[data-bind="meter.out.over"] .val'), '0clean');
        }
      } else {
        assert.notEqual(g.stageWord, 'no signal');
        // −69.9 LUFS is a reading below the bar's −30 scale: an empty bar, but a verdict.
        assert.equal(g.bar > 0, name !== 'widest', 'the bar fills from the loudness');
        assert.notEqual(g.loud[0], 'no signal');
      }
      await page.close();
    });
  }

  it('signs and minus characters are the same on every readout', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => MG.setMeters({ clipGr: 2.36, limGr: 0, tpL: -100.4, tpR: 1.04, inPk: -5, punchIn: 9, lra: 3.2, over: 5 }));
    const table = [
      ['[data-bind="stat.clip"] .val', `${M}2.4dB`],
      ['[data-bind="stat.limit"] .val', '0.0dB'],
      ['[data-bind="meter.out.tp"] .val', `— / +1.0dBTP`],
      ['[data-bind="meter.in.peak"] .val', `${M}5.0dBFS`],
      ['[data-bind="meter.out.over"] .val', '5overs'],
    ];
    for (const [sel, want] of table) assert.equal(await text(page, sel), want, sel);
    await page.close();
  });
});

// ---- controls -------------------------------------------------------------

describe('controls like a plug-in', () => {
  it('Shift drags ten times finer and reaches the low milliseconds of RELEASE; a 1 px drag from 7 ms is not AUTO', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => MG.setParam('limit.release', 7));
    const { x, y } = await centre(page, '[data-knob=release] .knob-dial');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 1);
    await page.mouse.up();
    assert.deepEqual(await sent(page), [['limit.release', 1]]);
    assert.equal(await text(page, '[data-knob=release] .knob-val'), '1 ms');
    await clearSent(page);
    await page.keyboard.down('Shift');
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (const dy of [-4, -8, -16]) await page.mouse.move(x, y + dy);
    await page.mouse.up();
    await page.keyboard.up('Shift');
    // 6.25 ms per pixel coarse, 0.625 fine: 1 + 2.5, 1 + 5, 1 + 10.
    assert.deepEqual((await sent(page)).map((e) => e[1]), [4, 6, 11]);
    await page.close();
  });

  it('a wheel notch moves about a fiftieth of the range, Shift or the sideways wheel finer, and stops at the range end', async () => {
    const page = await openPage(browser.context);
    // [control, bind, Shift held, wheel deltas, values sent]
    const table = [
      ['clip', 'clip.threshold', false, [0, -100], [-5.5, -5, -4.5]],
      ['limGain', 'limit.gain', false, [0, -100], [4.5, 5, 5.5]],
      ['limGain', 'limit.gain', true, [0, -100], [5.55, 5.6, 5.65]],
      // GTK's WebKit makes Shift+wheel a sideways scroll, Shift flag or not: left is up, right down.
      ['limGain', 'limit.gain', false, [-100, 0], [5.7, 5.75, 5.8]],
      ['limGain', 'limit.gain', true, [100, 0], [5.75, 5.7, 5.65]],
      ['ceiling', 'limit.ceiling', false, [0, 100], [-1.1, -1.2, -1.3]],
      ['release', 'limit.release', false, [0, -100], [20, 40, 60]],
      ['soft', 'clip.soft', false, [0, 100], [23, 21, 19]],
    ];
    for (const [key, bind, shift, [dx, dy], want] of table) {
      await clearSent(page);
      const sel = key === 'soft' ? '[data-slider=soft]' : `[data-knob=${key}] .knob-dial`;
      const { x, y } = await centre(page, sel);
      await page.mouse.move(x, y);
      if (shift) await page.keyboard.down('Shift');
      for (let i = 0; i < 3; i++) await page.mouse.wheel(dx, dy);
      if (shift) await page.keyboard.up('Shift');
      await page.waitForFunction((n) => window.__sent.length >= n, want.length, { timeout: HANG_MS });
      assert.deepEqual(await sent(page), want.map((v) => [bind, v]), `${key} shift ${shift} wheel ${dx},${dy}`);
    }
    // 48 notches take CLIP from one end of its 24 dB to the other.
    await page.evaluate(() => MG.setParam('clip.threshold', -24));
    await clearSent(page);
    const clipCentre = await centre(page, '[data-knob=clip] .knob-dial');
    await page.mouse.move(clipCentre.x, clipCentre.y);
    for (let i = 0; i < 48; i++) await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => window.__sent.length >= 48, null, { timeout: HANG_MS });
    assert.deepEqual((await sent(page)).at(-1), ['clip.threshold', 0]);
    assert.ok((await sent(page)).slice(0, 47).every(([, v]) => v < 0), 'the range end is reached on the last notch');
    await page.evaluate(() => MG.setParam('limit.ceiling', -0.05));
    await clearSent(page);
    const c = await centre(page, '[data-knob=ceiling] .knob-dial');
    await page.mouse.move(c.x, c.y);
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
    // One notch down comes after the three up: once it has been sent, the two notches at
    // the range's end have been handled, and sent nothing.
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => window.__sent.length >= 2, null, { timeout: HANG_MS });
    assert.deepEqual(await sent(page), [['limit.ceiling', 0], ['limit.ceiling', -0.1]]);
    await page.close();
  });

  it('fine adjustment shows the second decimal while it goes on and a moment after; a coarse step ends it', async () => {
    // The page's clock stands still, so the moment after a fine step lasts exactly as long as the test says.
    await withClockedPage(async (page) => {
      const dial = '[data-knob=clip] .knob-dial';
      const shown = () => text(page, '[data-knob=clip] .knob-val');
      const spoken = () => page.getAttribute(dial, 'aria-valuetext');
      const { x, y } = await centre(page, dial);
      const handled = (count) => page.waitForFunction((least) => window.__sent.length >= least, count, { timeout: HANG_MS });
      const shiftWheel = async () => {
        await page.keyboard.down('Shift');
        await page.mouse.wheel(0, -100);
        await page.keyboard.up('Shift');
      };
      // [gesture from CLIP at −6, text while and just after it]
      const table = [
        ['Shift+wheel', shiftWheel, `${M}5.95`],
        ['a plain notch', () => page.mouse.wheel(0, -100), `${M}5.5`],
        ['the sideways wheel', () => page.mouse.wheel(-100, 0), `${M}5.95`],
        ['Shift+arrow', () => page.keyboard.press('Shift+ArrowUp'), `${M}5.99`],
        ['a plain arrow', () => page.keyboard.press('ArrowUp'), `${M}5.9`],
        // 160 px cover CLIP's 24 dB, ten times finer with Shift: 2 px are 0.03 dB.
        ['Shift drag', async () => {
          await page.keyboard.down('Shift');
          await page.mouse.down();
          await page.mouse.move(x, y - 2);
        }, `${M}5.97`],
      ];
      await page.mouse.move(x, y);
      await page.focus(dial);
      for (const [name, gesture, want] of table) {
        await page.evaluate(() => MG.setParam('clip.threshold', -6));
        await clearSent(page);
        await gesture();
        await handled(1);
        assert.equal(await shown(), want, name);
        assert.equal(await spoken(), want + ' dB', name);
      }
      // Still dragging: the second decimal stays however long the pointer rests.
      await page.clock.runFor(FINE_HOLD_MS * 2);
      assert.equal(await shown(), `${M}5.97`);
      await page.mouse.up();
      await page.keyboard.up('Shift');
      await page.clock.runFor(FINE_HOLD_MS - 100);
      assert.equal(await shown(), `${M}5.97`, 'a moment after the drag');
      await page.clock.runFor(200);
      assert.equal(await shown(), `${M}6.0`, 'then one decimal again');
      // Only the knob being adjusted shows it.
      await shiftWheel();
      await handled(2);
      assert.deepEqual(await page.locator('.knob-val').allTextContents(), ['0.0', `${M}5.92`, '+4.0', `${M}1.0`, '2.0 ms', 'AUTO', '0.0']);
      assert.deepEqual(page.errors, []);
    });
  });

  it('Alt-click types an exact value: Enter applies, bad input is refused visibly, Escape cancels', async () => {
    const page = await openPage(browser.context);
    const { x, y } = await centre(page, '[data-knob=clip] .knob-dial');
    const field = '[data-knob=clip] .type-in input';
    const table = [
      ['-3.25', null, -3.25],
      [`${M}7 dB`, null, -7],
      ['5', `${M}24 to 0 dB`, null],
      ['loud', 'not a number in dB', null],
    ];
    for (const [typed, error, value] of table) {
      await clearSent(page);
      await page.keyboard.down('Alt');
      await page.mouse.click(x, y);
      await page.keyboard.up('Alt');
      await page.waitForSelector(field);
      assert.equal(await page.evaluate(() => document.activeElement.tagName), 'INPUT');
      await page.keyboard.type(typed);
      await page.keyboard.press('Enter');
      if (error) {
        assert.equal(await text(page, '[data-knob=clip] .type-err'), error);
        assert.equal(await page.getAttribute(field, 'aria-invalid'), 'true');
        assert.deepEqual(await sent(page), []);
        await page.keyboard.press('Escape');
        await page.waitForSelector(field, { state: 'detached' });
        assert.deepEqual(await sent(page), []);
      } else {
        await page.waitForSelector(field, { state: 'detached' });
        assert.deepEqual(await sent(page), [['clip.threshold', value]]);
        // Focus goes back to the knob, so the keyboard carries on from there.
        assert.equal(await page.evaluate(() => document.activeElement.dataset.slider), 'clip');
      }
    }
    assert.equal(await text(page, '[data-knob=clip] .knob-val'), `${M}7.0`);
    await page.close();
  });

  it('the right-click menu names the value its reset sets, sets it, and opens the typing field, by mouse and by keyboard', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => {
      for (const [b, v] of [['input.gain', 3], ['clip.threshold', -12], ['limit.gain', 9], ['limit.ceiling', -2],
        ['limit.lookahead', 6.5], ['limit.release', 300], ['output.gain', -4], ['clip.soft', 60]]) MG.setParam(b, v);
    });
    // Each by its own reset value and unit; GAIN's is 0 dB, not the plug-in's +4 dB default.
    const table = [
      ['[data-knob=inputGain] .knob-dial', 'Reset to 0.0 dB', ['input.gain', 0]],
      ['[data-knob=clip] .knob-dial', `Reset to ${M}6.0 dB`, ['clip.threshold', -6]],
      ['[data-slider=soft]', 'Reset to 25 %', ['clip.soft', 25]],
      ['[data-knob=limGain] .knob-dial', 'Reset to 0.0 dB', ['limit.gain', 0]],
      ['[data-knob=ceiling] .knob-dial', `Reset to ${M}1.0 dB`, ['limit.ceiling', -1]],
      ['[data-knob=lookahead] .knob-dial', 'Reset to 2.0 ms', ['limit.lookahead', 2]],
      ['[data-knob=release] .knob-dial', 'Reset to AUTO', ['limit.release', 0]],
      ['[data-knob=outputGain] .knob-dial', 'Reset to 0.0 dB', ['output.gain', 0]],
    ];
    for (const [sel, item, message] of table) {
      await clearSent(page);
      await page.click(sel, { button: 'right' });
      assert.deepEqual(await page.locator('.ctx-menu [role=menuitem]').allTextContents(), [item, 'Type value…']);
      await page.click('.ctx-menu [role=menuitem] >> nth=0');
      assert.deepEqual(await sent(page), [message], item);
      assert.equal(await page.locator('.ctx-menu').count(), 0);
    }
    // Keyboard: the menu key opens it with the first item focused; arrows move, Enter chooses.
    await page.focus('[data-slider=soft]');
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('.ctx-menu');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Reset to 25 %');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-bind="clip.soft"] .type-in input');
    await page.keyboard.type('40');
    await page.keyboard.press('Enter');
    assert.deepEqual((await sent(page)).at(-1), ['clip.soft', 40]);
    // Escape closes a right-click menu and gives the focus back.
    await page.click('[data-knob=limGain] .knob-dial', { button: 'right' });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.ctx-menu').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.slider), 'limGain');
    await page.close();
  });

  it('knobs and the slider are sliders in Tab order that the arrow, page and end keys step', async () => {
    const page = await openPage(browser.context);
    const order = [];
    await page.focus('[data-bind="help.tooltips"]');
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      const s = await page.evaluate(() => document.activeElement.dataset.slider || null);
      if (s && !order.includes(s)) order.push(s);
    }
    assert.deepEqual(order, ['inputGain', 'clip', 'soft', 'limGain', 'ceiling', 'lookahead', 'release', 'outputGain']);
    const aria = await page.evaluate(() => [...document.querySelectorAll('[role=slider]')].map((e) => [
      e.getAttribute('aria-label'), e.getAttribute('aria-valuemin'), e.getAttribute('aria-valuemax'), e.getAttribute('aria-valuenow'), e.getAttribute('aria-valuetext')]));
    assert.deepEqual(aria, [
      ['INPUT GAIN', '-12', '12', '0', '0.0 dB'], ['CLIP', '-24', '0', '-6', `${M}6.0 dB`], ['SOFT', '0', '100', '25', '25 %'],
      ['GAIN', '0', '24', '4', '+4.0 dB'], ['CEILING', '-6', '0', '-1', `${M}1.0 dB`], ['LOOKAHEAD', '0', '10', '2', '2.0 ms'],
      ['RELEASE', '0', '1000', '0', 'AUTO'], ['OUTPUT GAIN', '-12', '12', '0', '0.0 dB'],
    ]);
    await page.focus('[data-knob=clip] .knob-dial');
    await clearSent(page);
    for (const k of ['ArrowUp', 'Shift+ArrowUp', 'PageDown', 'End', 'Home', 'ArrowLeft']) await page.keyboard.press(k);
    assert.deepEqual((await sent(page)).map((e) => e[1]), [-5.9, -5.89, -6.89, 0, -24]);
    assert.equal(await page.getAttribute('[data-knob=clip] .knob-dial', 'aria-valuetext'), `${M}24.0 dB`);
    await page.close();
  });

  it('menus open from the keyboard, move by arrows, choose by Enter, close on Escape or an outside click', async () => {
    const page = await openPage(browser.context);
    await page.focus('[data-menu=dither]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-menu-list=dither]');
    assert.equal(await page.getAttribute('[data-menu=dither]', 'aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '24-bit', 'the current item has the focus');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sent(page), [['dither', '16-bit']]);
    assert.equal(await page.locator('[data-menu-list=dither]').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.menu), 'dither');
    // Escape
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-menu-list=dither]');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[data-menu-list=dither]').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.menu), 'dither');
    // An outside click closes without choosing.
    await page.click('[data-menu=osRender]');
    await page.waitForSelector('[data-menu-list=osRender]');
    await page.mouse.click(700, 40);
    assert.equal(await page.locator('[data-menu-list=osRender]').count(), 0);
    // The ASSIST menu by keyboard: the target items come first.
    await page.focus('[data-menu=assist]');
    await page.keyboard.press('Space');
    await page.waitForSelector('[data-menu-list=assist]');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual((await sent(page)).slice(1), [['target', 'CD'], ['limit.ceiling', -0.3]]);
    // Choice groups are radio groups stepped by arrows.
    await page.focus('[data-bind="limit.style"] [aria-checked=true]');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual((await sent(page)).at(-1), ['limit.style', 'Dense']);
    assert.equal(await page.getAttribute('[data-choice=Dense]', 'aria-checked'), 'true');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

// ---- undo, redo and A/B ------------------------------------------------------

describe('undo, redo and A/B', () => {
  it('undo and redo send back exactly what each action changed', async () => {
    const page = await openPage(browser.context);
    const { x, y } = await centre(page, '[data-knob=limGain] .knob-dial');
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (const dy of [-10, -20, -40]) await page.mouse.move(x, y + dy);
    await page.mouse.up();
    await page.click('[data-bind="clip.on"]');
    await page.click('[data-choice=CD]');
    await clearSent(page);
    const table = [
      ['Control+z', [['target', 'Streaming'], ['limit.ceiling', -1]]],
      ['Control+z', [['clip.on', true]]],
      ['Control+z', [['limit.gain', 4]]],
      ['Control+z', []],
      ['Control+Shift+z', [['limit.gain', 10]]],
    ];
    for (const [keys, want] of table) {
      await clearSent(page);
      await page.keyboard.press(keys);
      assert.deepEqual(await sent(page), want, keys);
    }
    await clearSent(page);
    await page.click('[data-edit=redo]');
    assert.deepEqual(await sent(page), [['clip.on', false]]);
    await clearSent(page);
    await page.click('[data-edit=undo]');
    assert.deepEqual(await sent(page), [['clip.on', true]]);
    // A wheel burst is one step.
    const c = await centre(page, '[data-knob=outputGain] .knob-dial');
    await page.mouse.move(c.x, c.y);
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => window.__sent.at(-1)[1] === 2);
    // Undo right away: it closes the burst, which comes back as one step.
    await clearSent(page);
    await page.keyboard.press('Control+z');
    assert.deepEqual(await sent(page), [['output.gain', 0]]);
    // Values set from the native side are not the editor's changes.
    await page.evaluate(() => MG.setParam('limit.gain', 20));
    await clearSent(page);
    await page.click('[data-edit=redo]');
    assert.deepEqual(await sent(page), [['output.gain', 2]]);
    await page.close();
  });

  it('A/B switches between two complete settings and copies A to B', async () => {
    const page = await openPage(browser.context);
    // A: the start. Switch to B (a copy of A), change it, switch back and forth.
    await page.click('[data-edit=ab]');
    assert.deepEqual(await sent(page), []);
    await page.click('[data-bind="limit.on"]');
    await page.click('[data-choice=Dense]');
    await page.dblclick('[data-knob=clip] .knob-dial');
    await page.evaluate(() => MG.setParam('clip.threshold', -10));
    await clearSent(page);
    await page.click('[data-edit=ab]');
    assert.deepEqual(await sent(page), [['limit.on', true], ['limit.style', 'Punchy'], ['clip.threshold', -6]]);
    assert.match(await text(page, '[data-edit=ab]'), /A active/);
    await clearSent(page);
    await page.click('[data-edit=ab]');
    assert.deepEqual(await sent(page), [['limit.on', false], ['limit.style', 'Dense'], ['clip.threshold', -10]]);
    // On B, "copy A to B" brings A's settings in through the parameters.
    await clearSent(page);
    await page.click('[data-edit=copy]');
    assert.deepEqual(await sent(page), [['limit.on', true], ['limit.style', 'Punchy'], ['clip.threshold', -6]]);
    // ...and the switch is one undo step.
    await clearSent(page);
    await page.keyboard.press('Control+z');
    assert.deepEqual(await sent(page), [['limit.on', false], ['limit.style', 'Dense'], ['clip.threshold', -10]]);
    await page.close();
  });
});

// ---- statistics and ASSIST -------------------------------------------------

describe('statistics reset and ASSIST staleness', () => {
  it('TRUE PEAK, OVER and the integrated loudness reset the statistics like MAX PEAK, by click or key', async () => {
    const page = await openPage(browser.context);
    for (const sel of ['[data-bind="meter.out.tp"]', '[data-bind="meter.out.over"]', '[data-bind="meter.out.lufs"]']) {
      await clearSent(page);
      await page.click(sel);
      await page.focus(sel);
      await page.keyboard.press('Enter');
      assert.deepEqual(await sent(page), [['meter.in.peak', 1], ['meter.in.peak', 1]], sel);
    }
    await page.close();
  });

  it('a double-click reset after ASSIST is a hand move: the ring goes out and the strip dims', async () => {
    const page = await openPage(browser.context);
    await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
    await page.click('[data-bind="assist"]');
    await page.evaluate(() => MG.assistResult({ inputGain: -1, clip: -8, limGain: 6 }));
    await page.waitForFunction(() => document.querySelector('.assist-text').textContent === 'ASSIST ✓');
    const ring = () => page.evaluate(() => Number(document.querySelector('[data-knob=limGain] .ring').style.opacity));
    assert.equal(await ring(), 1);
    await page.dblclick('[data-knob=limGain] .knob-dial');
    assert.equal(await ring(), 0);
    assert.equal(await page.locator('.strip').evaluate((e) => getComputedStyle(e).opacity), '0.55');
    await page.close();
  });
});

// ---- accessibility -------------------------------------------------------------

describe('accessibility', () => {
  it('axe-core finds nothing but the contrast of the page palette', async () => {
    const page = await openPage(browser.context);
    await page.evaluate((m) => MG.setMeters(m), METER_PACKET);
    await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
    const audit = async () => page.evaluate(async () => {
      const r = await window.axe.run(document.getElementById('ql-root'), { resultTypes: ['violations'] });
      return r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => [n.target.join(' '), n.any.map((a) => a.data && a.data.contrastRatio && `${a.data.contrastRatio}:1 ${a.data.fgColor} on ${a.data.bgColor}`).filter(Boolean)[0]]) }));
    });
    const states = [
      ['closed', async () => {}],
      ['a menu open', async () => { await page.click('[data-menu=osLive]'); }],
      ['the ASSIST menu open', async () => { await page.keyboard.press('Escape'); await page.click('[data-menu=assist]'); }],
      ['a right-click menu open', async () => { await page.keyboard.press('Escape'); await page.click('[data-knob=clip] .knob-dial', { button: 'right' }); }],
      ['the typing field open', async () => { await page.keyboard.press('Escape'); await page.keyboard.press('Enter'); await page.keyboard.type('x'); await page.keyboard.press('Enter'); }],
    ];
    const contrast = new Map();
    for (const [name, enter] of states) {
      await enter();
      const v = await audit();
      const other = v.filter((x) => x.id !== 'color-contrast');
      assert.deepEqual(other, [], name);
      for (const x of v.filter((y) => y.id === 'color-contrast')) for (const [t, ratio] of x.nodes) contrast.set(t, ratio);
    }
    // The palette's contrast is reported, not failed: print it with the run.
    console.log(`# axe colour-contrast (palette): ${contrast.size} elements`);
    for (const [t, ratio] of contrast) console.log(`#   ${ratio} ${t}`);
    await page.close();
  });
});
