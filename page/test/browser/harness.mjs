// Shared set-up of the browser tests and the benchmark: Debian's Chromium driven
// by playwright-core, a fresh profile per run, the built page loaded from disk.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DIST_FILE = join(PAGE_DIR, 'dist', 'Quellor_embed.html');
export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
// The ceiling of a wait for something the page does: far beyond any run, it only ends a hang.
export const HANG_MS = 60000;
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** Opens a browser with one page at 1344 × 672. Close with the returned close(). */
export async function openBrowser() {
  if (!existsSync(DIST_FILE)) throw new Error(`missing ${DIST_FILE}: run npm run build first`);
  const profile = mkdtempSync(join(tmpdir(), 'quellor-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: { width: 1344, height: 672 },
    deviceScaleFactor: 1,
  });
  // Nothing may be fetched at run time: fail any request that is not the page itself.
  const external = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith('file:') || url.startsWith('data:')) return route.continue();
    external.push(url);
    return route.abort();
  });
  return {
    context,
    external,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Runs `test` on a fresh page whose clock only the test moves (openPage's
 * `clock`), in a browser of its own, closed afterwards whatever happens.
 */
export async function withClockedPage(test) {
  const own = await openBrowser();
  try {
    return await test(await openPage(own.context, { clock: true }));
  } finally {
    await own.close();
  }
}

/**
 * A fresh page with a recorder installed before the page's scripts run:
 * mode 'onParam' plants MG.onParam; mode 'juce' plants window.__JUCE__.backend
 * and lets the native hook script replace onParam after load. With `clock` the
 * page's time stands still once it has loaded and moves only by page.clock.runFor,
 * so timers and timeouts are reached by the test, not by the machine's speed. The
 * clock is the whole context's: open such a page in a browser of its own.
 */
export async function openPage(context, { mode = 'onParam', clock = false } = {}) {
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript((m) => {
    window.__sent = [];
    if (m === 'juce') {
      window.__JUCE__ = { backend: { emitEvent: (id, p) => window.__sent.push([id, p.bind, p.value]) } };
    } else {
      window.MG = { onParam: (b, v) => window.__sent.push([b, v]) };
    }
  }, mode);
  await page.goto(pathToFileURL(DIST_FILE).href);
  await page.waitForFunction(() => window.MG && typeof window.MG.setMeters === 'function');
  await page.evaluate(() => document.fonts.ready);
  // A second ahead of the page's time, which has run on while the test read it.
  if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  page.errors = errors;
  return page;
}

/**
 * Waits until the page has drawn everything asked of it before this call, after
 * `frames` animation frames: then moves SOFT by one through MG.setParam and waits
 * for the slider to show it. The page draws in order, so what was set earlier,
 * and whatever those frames did, is on the page once the mark is.
 */
export async function rendered(page, { frames = 0 } = {}) {
  const mark = await page.evaluate((n) => new Promise((resolve) => {
    let left = n;
    const step = () => {
      if (left-- > 0) {
        requestAnimationFrame(step);
        return;
      }
      const v = (Number(document.querySelector('.soft-val').textContent) + 1) % 101;
      MG.setParam('clip.soft', v);
      resolve(String(v));
    };
    step();
  }), frames);
  await page.waitForFunction((m) => document.querySelector('.soft-val').textContent === m, mark, { timeout: HANG_MS });
}

export const sent = (page) => page.evaluate(() => window.__sent.slice());
export const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });

/** A realistic meter packet, written by hand in the form the native refresh cycle gives (two decimals). */
export const METER_PACKET = {
  inVu: -0.62, outVu: 1.84, inPk: -3.27, inRms: -17.85, punchIn: 13.42, punchOut: 10.96,
  tpL: -1.04, tpR: -1.12, over: 0, lufsI: -14.32, lufsS: -13.7, lufsM: -13.1, lra: 5.64,
  clipGr: 2.36, limGr: 1.42, clipGrNow: 2.1, limGrNow: 1.3, env: -6.4,
};

/** Scope traces of 212 points each, in dB, like the native refresh cycle sends. */
export function scopePair(phase = 0) {
  const input = [];
  const output = [];
  for (let i = 0; i < 212; i++) {
    const t = i / 212 * 2 + phase;
    const beat = (2 * t) % 1;
    const v = -16 + 13 * Math.exp(-7 * beat) + 2 * Math.sin(5.3 * t);
    const clipped = Math.min(v, -6 + (v > -6 ? -(v + 6) * 0.1 : 0));
    input.push(Math.round(Math.max(-30, v) * 10) / 10);
    output.push(Math.round(Math.max(-30, Math.min(v, clipped)) * 10) / 10);
  }
  return [input, output];
}
