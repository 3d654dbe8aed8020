// Controls in real Chromium: what each gesture sends, and how MG.setParam moves the page.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { openBrowser, openPage, sent, clearSent, DIST_FILE } from './harness.mjs';
import { TIPS } from '../../src/constants.js';
import { HOOK_SCRIPT, STYLE_SCRIPT, ASSIST_IDLE_SCRIPT } from '../generated/native-scripts.js';

const M = '\u2212';
let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser.close(); });

const text = (page, sel) => page.locator(sel).first().innerText();
const centre = async (page, sel) => {
  const b = await page.locator(sel).first().boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2, box: b };
};

/** Presses a knob, moves the pointer by each offset in turn (px, down positive), releases. */
async function dragKnob(page, key, offsets) {
  const { x, y } = await centre(page, `[data-knob=${key}] .knob-dial`);
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (const dy of offsets) await page.mouse.move(x, y + dy);
  await page.mouse.up();
}

describe('page start', () => {
  it('loads self-contained at 1344 × 672 with its font and bridge', async () => {
    const page = await openPage(browser.context);
    const info = await page.evaluate(async () => {
      for (const w of [400, 500, 600]) await document.fonts.load(`${w} 12px "Hanken Grotesk"`);
      const r = document.getElementById('ql-root').getBoundingClientRect();
      return {
        w: r.width, h: r.height, x: r.left, y: r.top,
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
        font: [...document.fonts].filter((f) => f.family.includes('Hanken Grotesk')).map((f) => `${f.weight}:${f.status}`),
        fns: ['setParam', 'setMeters', 'setScope', 'setAssist', 'assistResult', 'onParam'].filter((f) => typeof MG[f] === 'function'),
        family: getComputedStyle(document.getElementById('ql-root')).fontFamily,
        external: [...document.querySelectorAll('[src],[href]')].map((e) => e.getAttribute('src') || e.getAttribute('href')).filter((u) => !u.startsWith('data:')),
      };
    });
    assert.equal(info.w, 1344);
    assert.equal(info.h, 672);
    // In a view of its own size the page fills it exactly, with nothing to scroll.
    assert.deepEqual([info.x, info.y, ...info.scroll], [0, 0, 1344, 672]);
    assert.deepEqual(info.font, ['400:loaded', '500:loaded', '600:loaded']);
    assert.match(info.family, /Hanken Grotesk/);
    assert.deepEqual(info.fns, ['setParam', 'setMeters', 'setScope', 'setAssist', 'assistResult', 'onParam']);
    assert.deepEqual(info.external, []);
    assert.deepEqual(browser.external, []);
    assert.deepEqual(page.errors, []);
    // The recorder planted before load stays the sender.
    await page.click('[data-bind="clip.on"]');
    assert.deepEqual(await sent(page), [['clip.on', false]]);
    await page.close();
  });
});

describe('sending never breaks the page', () => {
  for (const [name, init] of [
    ['no MG before load: the page installs a silent onParam', () => {}],
    ['an onParam that throws', () => { window.MG = { onParam: () => { throw new Error('native gone'); } }; }],
    ['onParam removed after load', () => { window.__dropOnParam = true; }],
  ]) {
    it(name, async () => {
      const page = await browser.context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.addInitScript(init);
      await page.goto(pathToFileURL(DIST_FILE).href);
      await page.waitForFunction(() => window.MG && typeof window.MG.setMeters === 'function');
      const kind = await page.evaluate(() => {
        if (window.__dropOnParam) delete window.MG.onParam;
        return typeof window.MG.onParam;
      });
      assert.equal(kind, name.startsWith('onParam removed') ? 'undefined' : 'function');
      await page.click('[data-bind="clip.on"]');
      await page.click('[data-bind="target"] [data-choice="Hot"]');
      await page.dblclick('[data-knob=clip] .knob-dial');
      // The page went on: state changed despite the sender.
      assert.equal(await page.locator('[data-bind="clip.on"] .lamp').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(61, 61, 61)');
      assert.equal(await page.locator('[data-bind="target"] button.on').innerText(), 'HOT');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe('knobs', () => {
  it('INPUT GAIN drag sends rounded values and stops exactly at zero', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => MG.setParam('input.gain', 0.05));
    // 1 px is 0.15 dB; back at the start the value 0.05 lies inside the ±0.072 dB band.
    await dragKnob(page, 'inputGain', [1, 0, -1, -7, 3]);
    assert.deepEqual(await sent(page), [
      ['input.gain', -0.1], ['input.gain', 0], ['input.gain', 0.2], ['input.gain', 1.1], ['input.gain', -0.4],
    ]);
    await dragKnob(page, 'inputGain', [0, 2, 0]);
    const after = (await sent(page)).slice(5);
    assert.deepEqual(after[after.length - 1], ['input.gain', -0.4]);
    await page.evaluate(() => MG.setParam('input.gain', 0.06));
    await clearSent(page);
    await dragKnob(page, 'inputGain', [2, 0]);
    assert.deepEqual((await sent(page)).at(-1), ['input.gain', 0]);
    assert.equal(await text(page, '[data-knob=inputGain] .knob-val'), '0.0');
    await page.close();
  });

  it('a drag on each knob sends its bind with at most two decimals, inside the range', async () => {
    const page = await openPage(browser.context);
    const table = [
      ['clip', 'clip.threshold', -24, 0],
      ['limGain', 'limit.gain', 0, 24],
      ['ceiling', 'limit.ceiling', -6, 0],
      ['release', 'limit.release', 0, 1000],
      ['outputGain', 'output.gain', -12, 12],
    ];
    for (const [key, bind, lo, hi] of table) {
      await clearSent(page);
      await dragKnob(page, key, [-3, -7, -13, 11, 400, -400]);
      const got = await sent(page);
      assert.equal(got.length, 6, key);
      for (const [b, v] of got) {
        assert.equal(b, bind);
        assert.equal(Math.round(v * 100) / 100, v, `${key} ${v} has two decimals at most`);
        assert.ok(v >= lo && v <= hi, `${key} ${v} in range`);
      }
      assert.equal(got[4][1], lo, `${key} clamps at the bottom`);
      assert.equal(got[5][1], hi, `${key} clamps at the top`);
    }
    await page.close();
  });

  it('LOOKAHEAD sends one decimal', async () => {
    const page = await openPage(browser.context);
    await dragKnob(page, 'lookahead', [-1, -2, -3, -5, -8, 3]);
    // 16 px per millisecond from 2 ms
    assert.deepEqual((await sent(page)).map((e) => e[1]), [2.1, 2.1, 2.2, 2.3, 2.5, 1.8]);
    assert.equal(await text(page, '[data-knob=lookahead] .knob-val'), '1.8 ms');
    await page.close();
  });

  it('double-click sends the page default of each knob', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => {
      for (const [b, v] of [['input.gain', 3], ['clip.threshold', -12], ['limit.gain', 9], ['limit.ceiling', -2],
        ['limit.lookahead', 5], ['limit.release', 300], ['output.gain', -4]]) MG.setParam(b, v);
    });
    const table = [
      ['inputGain', 'input.gain', 0, '0.0'],
      ['clip', 'clip.threshold', -6, `${M}6.0`],
      ['limGain', 'limit.gain', 0, '0.0'],
      ['ceiling', 'limit.ceiling', -1, `${M}1.0`],
      ['lookahead', 'limit.lookahead', 2, '2.0 ms'],
      ['release', 'limit.release', 0, 'AUTO'],
      ['outputGain', 'output.gain', 0, '0.0'],
    ];
    for (const [key, bind, value, shown] of table) {
      await clearSent(page);
      await page.dblclick(`[data-knob=${key}] .knob-dial`);
      assert.deepEqual(await sent(page), [[bind, value]], key);
      assert.equal(await text(page, `[data-knob=${key}] .knob-val`), shown);
    }
    await page.close();
  });
});

describe('slider, switches and choices', () => {
  it('SOFT follows the pointer and sends integers', async () => {
    const page = await openPage(browser.context);
    const { box } = await centre(page, '.track');
    await page.mouse.move(box.x + box.width * 0.5, box.y + 4);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.8 + 0.3, box.y + 4);
    await page.mouse.move(box.x - 50, box.y + 4);
    await page.mouse.up();
    const got = await sent(page);
    assert.deepEqual(got.map((e) => e[0]), ['clip.soft', 'clip.soft', 'clip.soft']);
    assert.deepEqual(got.map((e) => e[1]), [50, 80, 0]);
    assert.equal(await text(page, '.soft-val'), '0');
    await page.close();
  });

  it('switches invert and send their bool', async () => {
    const page = await openPage(browser.context);
    const table = [
      ['clip.on', false], ['clip.on', true], ['limit.on', false], ['os.global', true],
      ['layer.clip', false], ['layer.limit', false], ['layer.wave', true], ['layer.wave', false],
    ];
    for (const [bind] of table) await page.click(`button[data-bind="${bind}"]`);
    assert.deepEqual(await sent(page), table);
    const looks = await page.evaluate(() => ({
      limLamp: getComputedStyle(document.querySelector('[data-bind="limit.on"] .lamp')).backgroundColor,
      clipLamp: getComputedStyle(document.querySelector('[data-bind="clip.on"] .lamp')).backgroundColor,
      knobs: getComputedStyle(document.querySelector('.knobs4')).opacity,
      target: getComputedStyle(document.querySelector('.target-row')).opacity,
      globalDot: getComputedStyle(document.querySelector('.global .gdot')).backgroundColor,
      clipLayer: getComputedStyle(document.querySelector('.red-clip')).opacity,
    }));
    assert.deepEqual(looks, {
      limLamp: 'rgb(61, 61, 61)', clipLamp: 'rgb(244, 192, 209)', knobs: '0.45', target: '0.45',
      globalDot: 'rgb(212, 83, 126)', clipLayer: '0',
    });
    await page.close();
  });

  it('delta buttons stay exclusive and send the three binds in order', async () => {
    const page = await openPage(browser.context);
    const table = [
      ['delta', [['delta', true], ['clip.delta', false], ['limit.delta', false]]],
      ['clip.delta', [['clip.delta', true], ['limit.delta', false], ['delta', false]]],
      ['clip.delta', [['clip.delta', false]]],
      ['limit.delta', [['limit.delta', true], ['clip.delta', false], ['delta', false]]],
    ];
    for (const [bind, want] of table) {
      await clearSent(page);
      await page.click(`[data-bind="${bind}"]`);
      assert.deepEqual(await sent(page), want, bind);
    }
    const on = await page.evaluate(() => ['delta', 'clip.delta', 'limit.delta'].map((b) => document.querySelector(`[data-bind="${b}"]`).classList.contains('on')));
    assert.deepEqual(on, [false, false, true]);
    await page.close();
  });

  it('a ceiling set by hand shows in the target line, marked, until it is the target\'s own again', async () => {
    const page = await openPage(browser.context);
    const line = () => text(page, '.target-line');
    const mark = () => page.locator('.target-line .target-mark').count();
    // Pushed by the plug-in, typed, or chosen with a target: the line reads the ceiling in force.
    const table = [
      [() => MG.setParam('limit.ceiling', -3), `${M}14.0 LUFS · ${M}3.0 dBTP · set by hand`, 1],
      [() => MG.setParam('limit.ceiling', -1), `${M}14.0 LUFS · ${M}1.0 dBTP`, 0],
      [() => MG.setParam('target', 1), `${M}9.0 LUFS · ${M}0.3 dBTP`, 0],
      // CD's ceiling is −0.3; Streaming's −1.0 is a hand-set value under CD.
      [() => MG.setParam('limit.ceiling', -1), `${M}9.0 LUFS · ${M}1.0 dBTP · set by hand`, 1],
      [() => MG.setParam('limit.ceiling', -0.34), `${M}9.0 LUFS · ${M}0.34 dBTP · set by hand`, 1],
      [() => MG.setParam('limit.ceiling', -0.3), `${M}9.0 LUFS · ${M}0.3 dBTP`, 0],
    ];
    for (const [push, want, marked] of table) {
      await page.evaluate(push);
      assert.equal(await line(), want);
      assert.equal(await mark(), marked, want);
    }
    // A hand move on the knob marks it as well; the reduction glass's label agrees.
    await page.click('[data-knob=ceiling] .knob-dial', { modifiers: ['Alt'] });
    await page.waitForSelector('[data-knob=ceiling] .type-in input');
    await page.waitForFunction(() => document.activeElement.tagName === 'INPUT');
    await page.keyboard.type('-2.5');
    await page.keyboard.press('Enter');
    assert.equal(await line(), `${M}9.0 LUFS · ${M}2.5 dBTP · set by hand`);
    assert.equal(await text(page, '.reduction .ceil-label'), `CEILING ${M}2.5 dBTP`);
    // Choosing a target brings its ceiling back.
    await page.click('[data-bind="target"] [data-choice="Hot"]');
    assert.equal(await line(), `${M}8.0 LUFS · ${M}0.1 dBTP`);
    assert.equal(await mark(), 0);
    await page.close();
  });

  it('choosing CD sends target then the ceiling, and shows the target everywhere', async () => {
    const page = await openPage(browser.context);
    await page.click('[data-bind="target"] [data-choice="CD"]');
    assert.deepEqual(await sent(page), [['target', 'CD'], ['limit.ceiling', -0.3]]);
    assert.equal(await text(page, '[data-knob=ceiling] .knob-val'), `${M}0.3`);
    assert.equal(await text(page, '.target-line'), `${M}9.0 LUFS · ${M}0.3 dBTP`);
    assert.equal(await page.locator('.vu-cap').nth(1).textContent(), 'OUT · CD');
    assert.equal(await text(page, '.lufs .cap'), 'LUFS · CD');
    await page.close();
  });

  it('STYLE shows five letters and sends the full value', async () => {
    const page = await openPage(browser.context);
    assert.deepEqual(await page.locator('[data-bind="limit.style"] button').allInnerTexts(), ['TRANS', 'PUNCH', 'DENSE']);
    await page.click('[data-choice="Dense"]');
    await page.click('[data-choice="Transparent"]');
    assert.deepEqual(await sent(page), [['limit.style', 'Dense'], ['limit.style', 'Transparent']]);
    await page.close();
  });

  it('MG.setParam moves the page and sends nothing', async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => {
      MG.setParam('target', 2);
      MG.setParam('os.live', 2);
      MG.setParam('os.render', '64×');
      MG.setParam('dither', 0);
      MG.setParam('limit.style', 0);
      MG.setParam('clip.delta', true);
      MG.setParam('limit.lookahead', 7.5);
      MG.setParam('skin', 'light');
    });
    await page.waitForFunction(() => document.querySelector('[data-menu=osLive]').textContent.startsWith('8×'));
    assert.equal(await text(page, '[data-bind="target"] button.on'), 'HOT');
    assert.equal(await text(page, '[data-knob=ceiling] .knob-val'), `${M}0.1`);
    assert.equal(await text(page, '.reduction .ceil-label'), `CEILING ${M}0.1 dBTP`);
    assert.match(await text(page, '[data-menu=osRender]'), /^64×/);
    assert.match(await text(page, '[data-menu=dither]'), /^Off/);
    assert.equal(await text(page, '[data-bind="limit.style"] button.on'), 'TRANS');
    assert.equal(await text(page, '[data-knob=lookahead] .knob-val'), '7.5 ms');
    assert.ok(await page.locator('[data-bind="clip.delta"].on').count());
    assert.deepEqual(await sent(page), []);
    await page.close();
  });
});

describe('live oversampling Off', () => {
  it('automation, a restore or the shared link setting Off shows Off, and the menu offers it only then', async () => {
    const page = await openPage(browser.context);
    const pill = () => page.locator('[data-menu=osLive]').evaluate((el) => el.firstChild.textContent);
    // Tokens, as the plug-in pushes them; a number indexes the live menu, which has no Off (0 is 2×).
    const table = [['Off', 'Off'], ['4×', '4×'], [0, '2×'], ['Off', 'Off'], [3, '16×'], [4, '16×'], ['Off', 'Off']];
    for (const [value, shown] of table) {
      await page.evaluate((choice) => MG.setParam('os.live', choice), value);
      assert.equal(await pill(), shown, `os.live ${value}`);
    }
    assert.equal(await page.getAttribute('[data-menu=osLive]', 'aria-label'), 'OS LIVE Off');
    await page.click('[data-menu=osLive]');
    assert.deepEqual(await page.locator('[data-menu-list=osLive] .item').allInnerTexts(), ['Off', '2×', '4×', '8×', '16×']);
    assert.deepEqual(await page.locator('[data-menu-list=osLive] .item.on').allInnerTexts(), ['Off']);
    await page.click('[data-menu-list=osLive] [data-item="4×"]');
    assert.deepEqual(await sent(page), [['os.live', '4×']]);
    assert.equal(await pill(), '4×');
    // Once it runs oversampled again, the page no longer suggests Off.
    await page.click('[data-menu=osLive]');
    assert.deepEqual(await page.locator('[data-menu-list=osLive] .item').allInnerTexts(), ['2×', '4×', '8×', '16×']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('menus', () => {
  it('open upwards, one at a time, and close on a choice', async () => {
    const page = await openPage(browser.context);
    const table = [
      ['osLive', 'os.live', '8×'],
      ['osRender', 'os.render', '32×'],
      ['dither', 'dither', '16-bit'],
    ];
    for (const [name, bind, item] of table) {
      await page.click(`[data-menu=${name}]`);
      const pill = (await page.locator(`[data-menu=${name}]`).boundingBox());
      const list = (await page.locator(`[data-menu-list=${name}]`).boundingBox());
      assert.ok(Math.abs(pill.y - (list.y + list.height) - 4) < 1.01, `${name} opens 4 px above its control`);
      assert.equal(await page.locator('[data-menu-list]').count(), 1);
      assert.equal(await text(page, `[data-menu-list=${name}] .item.on`), (await text(page, `[data-menu=${name}]`)).replace('▴', '').trim());
      await page.click(`[data-menu-list=${name}] [data-item="${item}"]`);
      assert.equal(await page.locator('[data-menu-list]').count(), 0);
      assert.match(await text(page, `[data-menu=${name}]`), new RegExp('^' + item));
      assert.deepEqual((await sent(page)).at(-1), [bind, item]);
    }
    // Opening one closes the other.
    await page.click('[data-menu=osLive]');
    await page.click('[data-menu=dither]');
    assert.deepEqual(await page.locator('[data-menu-list]').evaluateAll((l) => l.map((e) => e.dataset.menuList)), ['dither']);
    await page.click('[data-menu=dither]');
    assert.equal(await page.locator('[data-menu-list]').count(), 0);
    assert.deepEqual(await page.locator('[data-menu=osLive]').count(), 1);
    await page.click('[data-menu=osLive]');
    assert.deepEqual(await page.locator('[data-menu-list=osLive] .item').allInnerTexts(), ['2×', '4×', '8×', '16×']);
    await page.click('[data-menu=osRender]');
    assert.deepEqual(await page.locator('[data-menu-list=osRender] .item').allInnerTexts(), ['Off', '2×', '4×', '8×', '16×', '32×', '64×', '128×']);
    await page.close();
  });

  it('the ASSIST menu lists targets and intensities and sends like the panel', async () => {
    const page = await openPage(browser.context);
    await page.click('[data-bind="assist.menu"]');
    const btn = await page.locator('[data-bind="assist.menu"]').boundingBox();
    const list = await page.locator('[data-menu-list=assist]').boundingBox();
    assert.equal(list.width, 196);
    assert.ok(list.y + list.height <= btn.y - 3.9, 'opens upwards');
    assert.deepEqual(await page.locator('[data-menu-list=assist] .sect').allTextContents(), ['TARGET', 'INTENSITY']);
    assert.deepEqual(await page.locator('[data-menu-list=assist] .item').allTextContents(), [
      `STREAM${M}14.0 LUFS`, `CD${M}9.0 LUFS`, `HOT${M}8.0 LUFS`,
      'MILD1 dB clip', 'MODERATE2.5 dB clip', 'AGGRESSIVE4 dB clip',
    ]);
    await page.click('[data-menu-list=assist] [data-item="AGGRESSIVE"]');
    await page.click('[data-bind="assist.menu"]');
    await page.click('[data-menu-list=assist] [data-item="Hot"]');
    assert.deepEqual(await sent(page), [['assist.intensity', 'AGGRESSIVE'], ['target', 'Hot'], ['limit.ceiling', -0.1]]);
    await page.click('[data-bind="assist.menu"]');
    assert.deepEqual(await page.locator('[data-menu-list=assist] .item.on').allTextContents(), [`HOT${M}8.0 LUFS`, 'AGGRESSIVE4 dB clip']);
    await page.close();
  });
});

describe('tooltips and buttons', () => {
  it('the overlay shows every tooltip text, below near the top and above lower down', async () => {
    const page = await openPage(browser.context);
    await page.click('[data-bind="help.tooltips"]');
    assert.deepEqual(await sent(page), [['help.tooltips', true]]);
    const root = await page.locator('#ql-root').boundingBox();
    for (const [bind, [title, body]] of Object.entries(TIPS)) {
      const el = page.locator(`[data-bind="${bind}"]`).first();
      assert.equal(await el.count(), 1, `an element carries ${bind}`);
      const b = await el.boundingBox();
      // Hover a point of the element not covered by a child with its own tooltip.
      const at = await el.evaluate((e) => {
        const r = e.getBoundingClientRect();
        for (let fy = 0.5; fy < 1; fy += 0.05) {
          for (let fx = 0.5; fx < 1; fx += 0.05) {
            const x = r.left + r.width * fx;
            const y = r.top + r.height * fy;
            const hit = document.elementFromPoint(x, y);
            if (hit && hit.closest('[data-bind]') === e) return { x, y };
          }
        }
        return null;
      });
      assert.ok(at, `${bind} can be hovered`);
      await page.mouse.move(at.x, at.y);
      const tip = page.locator('.tip');
      assert.equal(await tip.locator('.tip-title').innerText(), title, bind);
      assert.equal(await tip.locator('.tip-text').textContent(), body, bind);
      const t = await tip.boundingBox();
      assert.equal(t.width, 220);
      const elTop = b.y - root.y - 1;
      if (elTop < 120) assert.ok(Math.abs(t.y - (b.y + b.height + 8)) < 1.01, `${bind} tooltip hangs 8 px below`);
      else assert.ok(Math.abs(t.y + t.height - (b.y - 8)) < 1.01, `${bind} tooltip sits 8 px above`);
      const cx = t.x + t.width / 2 - root.x - 1;
      assert.ok(cx >= 113.9 && cx <= root.width - 2 - 113.9, `${bind} tooltip kept inside`);
    }
    // No entry, no tooltip; leaving the root hides it.
    await page.hover('[data-bind="brand.click"]');
    assert.equal(await page.locator('.tip').count(), 0);
    await page.hover('[data-bind="help.manual"]');
    assert.equal(await page.locator('.tip').count(), 1);
    // Give the root a margin to leave through.
    await page.setViewportSize({ width: 1500, height: 800 });
    await page.hover('[data-bind="help.manual"]');
    assert.equal(await page.locator('.tip').count(), 1);
    await page.mouse.move(5, 5);
    assert.equal(await page.locator('.tip').count(), 0);
    await page.close();
  });

  it('no tooltip while the overlay is off; ? and the brand send 1', async () => {
    const page = await openPage(browser.context);
    await page.hover('[data-bind="help.manual"]');
    assert.equal(await page.locator('.tip').count(), 0);
    await page.click('[data-bind="help.manual"]');
    await page.click('[data-bind="brand.click"]');
    await page.click('[data-bind="meter.in.peak"]');
    assert.deepEqual(await sent(page), [['help.manual', 1], ['brand.click', 1], ['meter.in.peak', 1]]);
    assert.equal(await page.getAttribute('[data-bind="help.tooltips"]', 'title'), 'Tooltips');
    assert.equal(await page.getAttribute('[data-bind="help.manual"]', 'title'), 'Manual');
    await page.close();
  });
});

describe('native bridge', () => {
  it('the native hook turns gestures into mgparam events and scripts drive the page', async () => {
    const page = await openPage(browser.context, { mode: 'juce' });
    // The editor's fixed startup scripts, generated from editor/PageProtocol.h. The parameter
    // push, meters and scope are built by the editor at run time (with the framework's strings),
    // so they are written here by hand in the form PageProtocol writes them.
    const push = "if(window.MG&&MG.setParam){MG.setParam('input.gain',-3.50);MG.setParam('clip.on',true);MG.setParam('limit.on',true);MG.setParam('clip.threshold',-9.25);MG.setParam('clip.soft',40);MG.setParam('target',1);MG.setParam('limit.ceiling',-0.50);MG.setParam('limit.gain',6.00);MG.setParam('limit.ceiling',-0.50);MG.setParam('limit.lookahead',2.5);MG.setParam('limit.release',120);MG.setParam('limit.style',2);MG.setParam('layer.clip',true);MG.setParam('layer.limit',true);MG.setParam('layer.wave',true);MG.setParam('output.gain',1.25);MG.setParam('os.live',\"8\\u00d7\");MG.setParam('os.render',\"32\\u00d7\");MG.setParam('os.global',false);MG.setParam('dither',1);MG.setParam('delta',false);MG.setParam('delta',false);MG.setParam('delta',false);MG.setParam('assist.intensity','AGGRESSIVE');}";
    for (const s of [HOOK_SCRIPT, STYLE_SCRIPT, push, ASSIST_IDLE_SCRIPT]) await page.evaluate(s);
    const meters = 'if(window.MG&&MG.setMeters)MG.setMeters({inVu:-3.20,outVu:0.50,inPk:-2.00,inRms:-16.40,punchIn:12.50,punchOut:9.00,tpL:-0.52,tpR:-0.61,over:3,lufsI:-9.80,lufsS:-9.10,lufsM:-8.90,lra:4.20,clipGr:3.50,limGr:6.00,clipGrNow:3.00,limGrNow:5.00,env:-4.00});';
    await page.evaluate(meters);
    await page.evaluate('if(window.MG&&MG.setScope)MG.setScope([' + Array(212).fill('-12.0').join(',') + '],[' + Array(212).fill('-15.0').join(',') + ']);');
    await page.waitForFunction(() => document.querySelector('.card .word') && document.querySelector('[data-bind="stat.limit"] .word').textContent === 'LEAN');
    const v = await page.evaluate(() => ({
      demo: document.querySelectorAll('[data-demo-only]').length,
      pos: getComputedStyle(document.getElementById('ql-root')).position,
      knobs: [...document.querySelectorAll('.knob-val')].map((e) => e.textContent),
      soft: document.querySelector('.soft-val').textContent,
      style: document.querySelector('[data-bind="limit.style"] .on').textContent,
      target: document.querySelector('[data-bind="target"] .on').textContent,
      os: [...document.querySelectorAll('[data-menu]')].map((e) => e.textContent.replace('▴', '')),
      stage: document.querySelector('[data-bind="stage.in"] .stage-word').textContent,
      over: document.querySelector('[data-bind="meter.out.over"] .val').textContent,
      loud: document.querySelector('[data-bind="stat.loud"] .hint').textContent,
    }));
    assert.equal(v.demo, 0);
    assert.equal(v.pos, 'fixed');
    assert.deepEqual(v.knobs, [`${M}3.5`, `${M}9.3`, '+6.0', `${M}0.5`, '2.5 ms', '120 ms', '+1.3']);
    assert.equal(v.soft, '40');
    assert.equal(v.style, 'DENSE');
    assert.equal(v.target, 'CD');
    assert.deepEqual(v.os, ['8×', '32×', '16-bit', '']);
    assert.equal(v.stage, 'push input +3.2');
    assert.equal(v.over, '3overs');
    assert.equal(v.loud, 'push gain +0.8');
    await page.click('[data-bind="layer.wave"]');
    await page.dblclick('[data-knob=limGain] .knob-dial');
    const events = await sent(page);
    assert.ok(events.filter((e) => e[1] === '__warmup__').length === 1);
    assert.deepEqual(events.filter((e) => e[1] !== '__warmup__'), [
      ['mgparam', 'layer.wave', false], ['mgparam', 'limit.gain', 0],
    ]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
