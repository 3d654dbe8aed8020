// Per-update cost of the page: MG.setMeters + MG.setScope at 30 updates a second
// with changing, realistic data, in the same Chromium the tests use.
// Prints the page's own script + style + layout time per update (Performance API)
// and the renderer's main-thread busy time per update over the run (which also
// holds the page's sampler, painting and compositing).
import { openBrowser, openPage, METER_PACKET } from '../test/browser/harness.mjs';

const UPDATES = Number(process.env.UPDATES || 450); // 15 s at 30/s
const WARMUP = 30;

const b = await openBrowser();
try {
  const page = await b.context.newPage();
  await page.close();
  const p = await openPage(b.context);
  const cdp = await p.context().newCDPSession(p);
  await cdp.send('Performance.enable');
  // Warm up with a live feed so the demo programme is off, as inside the plug-in.
  const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));

  const before = await metric();
  const result = await p.evaluate(async ({ base, n, warm }) => {
    const r1 = (v) => Math.round(v * 10) / 10;
    const r2 = (v) => Math.round(v * 100) / 100;
    const packet = (i) => {
      const t = i / 30;
      const hit = Math.exp(-9 * ((2 * t) % 1));
      return {
        ...base,
        inVu: r2(-0.6 + 0.5 * Math.sin(1.3 * t) + 1.4 * hit), outVu: r2(0.4 + 0.6 * Math.sin(1.1 * t)),
        lufsS: r2(-13.7 + 0.6 * Math.sin(0.3 * t)), lufsM: r2(-13.1 + 1.5 * Math.sin(0.9 * t)),
        clipGrNow: r2(0.4 + 2.8 * hit), limGrNow: r2(0.6 + 1.5 * hit), env: r2(-14 + 10 * hit),
        over: i > 200 ? 1 : 0,
      };
    };
    const scope = (i) => {
      const a = new Array(212);
      const c = new Array(212);
      for (let k = 0; k < 212; k++) {
        const t = (i + k) / 106;
        const v = Math.max(-30, -16 + 13 * Math.exp(-7 * ((2 * t) % 1)) + 2 * Math.sin(5.3 * t));
        a[k] = r1(v);
        c[k] = r1(Math.min(v, -6 - Math.max(0, v + 6) * 0.1));
      }
      return [a, c];
    };
    const root = document.getElementById('ql-root');
    const costs = [];
    await new Promise((done) => {
      let i = 0;
      const id = setInterval(async () => {
        const pk = packet(i);
        const [a, c] = scope(i);
        const t0 = performance.now();
        MG.setMeters(pk);
        MG.setScope(a, c);
        await null; // the render runs as a microtask
        void root.offsetHeight; // style and layout of what the render changed
        const t1 = performance.now();
        if (i >= warm) costs.push(t1 - t0);
        if (++i >= n + warm) { clearInterval(id); done(); }
      }, 33);
    });
    costs.sort((x, y) => x - y);
    const mean = costs.reduce((s, v) => s + v, 0) / costs.length;
    return { mean, median: costs[costs.length >> 1], p95: costs[Math.floor(costs.length * 0.95)], max: costs[costs.length - 1], n: costs.length };
  }, { base: METER_PACKET, n: UPDATES, warm: WARMUP });
  const after = await metric();
  const total = UPDATES + WARMUP;
  const busy = (k) => ((after[k] - before[k]) * 1000) / total;

  const f = (v) => v.toFixed(3);
  console.log(`updates measured: ${result.n} at 30/s`);
  console.log(`page work per update (setMeters + setScope + render + style/layout): mean ${f(result.mean)} ms, median ${f(result.median)} ms, p95 ${f(result.p95)} ms, max ${f(result.max)} ms`);
  console.log(`renderer main thread per update over the run (incl. sampler, paint): task ${f(busy('TaskDuration'))} ms = script ${f(busy('ScriptDuration'))} + style ${f(busy('RecalcStyleDuration'))} + layout ${f(busy('LayoutDuration'))} ms + other`);
  console.log(`per-update cost: ${f(result.mean)} ms (budget 4 ms) ${result.mean < 4 ? 'OK' : 'OVER BUDGET'}`);
  if (p.errors.length) throw new Error(p.errors.join('\n'));
} finally {
  await b.close();
}
