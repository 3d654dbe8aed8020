// quellor-render's report, opened from disk in headless Chromium as a user
// opens it: drawn from its own data, which agrees with --json; nothing
// requested beyond the file itself; printable; of a bounded size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium, CHROMIUM, ARGS } from './harness.mjs';

const RENDER = process.env.QUELLOR_RENDER;
let dir, browser;

/** A float WAV (or 16-bit with bits: 16) of the given channels. */
function writeWav(path, channels, rate, bits = 32) {
  const frames = channels[0].length, n = channels.length, bytes = bits / 8;
  const data = Buffer.alloc(frames * n * bytes);
  for (let i = 0; i < frames; i++)
    for (let c = 0; c < n; c++) {
      const at = (i * n + c) * bytes;
      if (bits === 32) data.writeFloatLE(channels[c][i], at);
      else data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(channels[c][i] * 32767))), at);
    }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + data.length, 4); h.write('WAVE', 8);
  h.write('fmt ', 12); h.writeUInt32LE(16, 16); h.writeUInt16LE(bits === 32 ? 3 : 1, 20); h.writeUInt16LE(n, 22);
  h.writeUInt32LE(rate, 24); h.writeUInt32LE(rate * n * bytes, 28); h.writeUInt16LE(n * bytes, 32); h.writeUInt16LE(bits, 34);
  h.write('data', 36); h.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([h, data]));
}

/** Noise with a repeatable seed, low-passed a little, at `level` in dBFS peak, louder in its middle third when `shaped`. */
function programme(seconds, rate, seed, level, shaped = true) {
  const out = new Float32Array(Math.round(seconds * rate));
  let s = seed >>> 0, y = 0;
  const gain = 10 ** (level / 20);
  for (let i = 0; i < out.length; i++) {
    s = (s * 1664525 + 1013904223) >>> 0;
    y = 0.7 * y + 0.3 * (s / 2 ** 31 - 1);
    const third = Math.floor((3 * i) / out.length);
    out[i] = y * gain * (shaped && third === 1 ? 2.5 : 1);
  }
  return out;
}

/** Runs the renderer; its exit must be a normal one. */
function render(args) {
  const r = spawnSync(RENDER, ['--no-progress', ...args], { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(r.signal, null, `quellor-render died of ${r.signal}: ${r.stderr}`);
  assert.equal(r.status, 0, `quellor-render ended with ${r.status}: ${r.stderr}`);
  return r.stdout;
}

/** Opens a report; returns the page, what it requested and its errors. */
async function open(file) {
  const page = await browser.newPage();
  const requests = [], errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(pathToFileURL(file).href);
  await page.waitForSelector('body[data-drawn="yes"]', { timeout: 30000 });
  return { page, requests, errors };
}

/** Every drawn series of the report's plots, mapped back through each
    plot's own axes: the value at each point index (time), none in a gap. */
const drawn = (page) => page.evaluate(() => [...document.querySelectorAll('svg[data-plot]')].map((svg) => {
  const d = (k) => Number(svg.dataset[k]);
  const value = (py) => d('yMin') + (1 - (py - d('top')) / d('height')) * (d('yMax') - d('yMin'));
  const series = {};
  for (const p of svg.querySelectorAll('path[data-series]')) {
    const step = Number(p.dataset.step), values = new Array(Number(p.dataset.count)).fill(null);
    for (const [, px, py] of p.getAttribute('d').matchAll(/[ML]([-0-9.]+) ([-0-9.]+)/g))
      values[Math.round(((Number(px) - d('left')) / d('width')) * d('xMax') / step)] = value(Number(py));
    series[p.dataset.series] = values;
  }
  return { plot: svg.dataset.plot, render: svg.closest('section.render').dataset.render, yMin: d('yMin'), yMax: d('yMax'), series,
           bars: svg.querySelectorAll('rect').length };
}));

/** The report's own data. */
const dataOf = (page) => page.evaluate(() => JSON.parse(document.getElementById('report-data').textContent));

/** A render's plots agree with its timeline and summary. */
function checkPlots(plots, render, name) {
  const mine = plots.filter((p) => p.render === name);
  assert.deepEqual(mine.map((p) => p.plot).sort(), ['loudness', 'loudnessRange', 'reduction', 'truePeak'], name);
  const t = render.timeline;
  const clamp = (p, v) => Math.min(Math.max(v, p.yMin), p.yMax);
  const loud = mine.find((p) => p.plot === 'loudness');
  for (const series of ['master.shortTerm', 'input.shortTerm', 'master.momentary']) {
    const [side, kind] = series.split('.');
    const values = t[side][kind];
    assert.ok(values.length > 10, `${name}: ${series} has ${values.length} points`);
    assert.equal(loud.series[series].length, values.length, `${name}: ${series} drawn whole`);
    // Every reading drawn where it belongs, and no point where there is none (the window not yet full).
    values.forEach((v, i) => {
      if (v <= -99) assert.equal(loud.series[series][i], null, `${name}: ${series}[${i}] drawn without a reading`);
      else assert.ok(Math.abs(loud.series[series][i] - clamp(loud, v)) < 0.05, `${name}: ${series}[${i}] ${loud.series[series][i]} vs ${v}`);
    });
  }
  const peaks = mine.find((p) => p.plot === 'truePeak');
  t.master.truePeak.forEach((values, c) => {
    const i = values.indexOf(Math.max(...values));
    assert.ok(Math.abs(peaks.series['master.truePeak.' + c][i] - clamp(peaks, values[i])) < 0.05, `${name}: true peak ${c}`);
  });
  // The timeline's largest true peak is the summary's.
  assert.ok(Math.abs(t.largestPeak.db - render.summary.master.truePeakDb) < 0.02, `${name}: largest peak ${t.largestPeak.db} vs ${render.summary.master.truePeakDb}`);
  const reduction = mine.find((p) => p.plot === 'reduction');
  assert.equal(reduction.series.limitReduction.length, t.limitReduction.length);
  assert.ok(Math.abs(Math.max(...t.limitReduction) - render.summary.limitReductionMaxDb) < 0.05, `${name}: limiter reduction`);
  assert.ok(mine.find((p) => p.plot === 'loudnessRange').bars > 0, `${name}: no loudness-range bars`);
}

/** The figures table as shown, against the summary. */
async function checkFigures(page, summary, scope = 'body') {
  const shown = await page.evaluate((scope) => [...document.querySelector(scope).querySelectorAll('table.figures tr[data-figure]')].map((tr) => ({
    key: tr.dataset.figure, input: tr.querySelector('[data-side=input]').textContent, master: tr.querySelector('[data-side=master]').textContent,
  })), scope);
  assert.equal(shown.length, 6);
  const decimals = { loudnessIntegrated: 1, loudnessRange: 1, truePeakDb: 2, plr: 1, crestDb: 1, overs: 0 };
  for (const row of shown) {
    for (const side of ['input', 'master'])
      assert.equal(row[side], Number(summary[side][row.key]).toFixed(decimals[row.key]), `${row.key} ${side}`);
  }
}

/** Opened from disk, drawn, nothing fetched, printable. */
async function checkPage(file) {
  const opened = await open(file);
  assert.deepEqual(opened.errors, []);
  assert.deepEqual(opened.requests, [pathToFileURL(file).href], 'the report fetched nothing but itself');
  const pdf = await opened.page.pdf({ format: 'A4' });
  assert.equal(pdf.subarray(0, 4).toString(), '%PDF');
  assert.ok(pdf.length > 10000, `a printed report of ${pdf.length} bytes`);
  return opened;
}

before(() => {
  assert.ok(RENDER, 'QUELLOR_RENDER names quellor-render');
  dir = mkdtempSync(join(tmpdir(), 'quellor-report-'));
});
before(async () => { browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS }); });
after(async () => { if (browser) await browser.close(); if (dir) rmSync(dir, { recursive: true, force: true }); });

test('a mastered file: every figure and the plots agree with --json', async () => {
  const rate = 48000;
  const cases = [
    { name: 'stereo', channels: [programme(20, rate, 1, -12), programme(20, rate, 2, -12)], args: ['--assist', '--target', 'streaming', '--codec-check'] },
    { name: 'mono', channels: [programme(12, rate, 3, -10)], args: ['--assist', '--target', 'cd'] },
    // No reduction at all: both stages out, a quiet programme.
    { name: 'untouched', channels: [programme(8, rate, 4, -30, false), programme(8, rate, 5, -30, false)], args: ['--set', 'clipOn=off', '--set', 'limitOn=off'] },
  ];
  for (const c of cases) {
    const input = join(dir, `${c.name}.wav`), report = join(dir, `${c.name}.html`);
    writeWav(input, c.channels, rate);
    const json = JSON.parse(render([...c.args, '--json', '--report', report, input, join(dir, `${c.name}-master.wav`)]));
    const { page } = await checkPage(report);
    const data = await dataOf(page);
    assert.equal(data.kind, 'file');
    assert.deepEqual(data.summary, json, `${c.name}: the report's figures are --json's`);
    await checkFigures(page, json);
    const plots = await drawn(page);
    checkPlots(plots, data.renders[0], data.renders[0].name);
    assert.equal(data.renders[0].timeline.master.truePeak.length, c.channels.length, `${c.name}: a true-peak trace per channel`);
    if (c.name === 'untouched') {
      assert.ok(data.renders[0].timeline.clipReduction.every((v) => v === 0), 'no clipping drawn');
      assert.ok(data.renders[0].timeline.limitReduction.every((v) => v === 0), 'no limiting drawn');
    }
    if (c.name === 'mono') assert.match(await page.textContent('#subtitle'), /mono, measured as dual mono/);
    const codecs = await page.$$eval('table.codecs tr[data-codec]', (trs) => trs.map((tr) => [tr.dataset.codec, tr.cells[2].textContent]));
    assert.deepEqual(codecs, (json.codecs || []).map((c) => [c.codec, c.truePeakDb.toFixed(2) + ' dBTP']), `${c.name}: the codecs' peaks as --json gives them`);
    await page.close();
  }
});

test('an album: its report in the folder, a row per track and the album line', async () => {
  const rate = 44100, names = ['01 Intro.wav', '02 <Loud> & "Long".wav', '03 Coda.wav'];
  const tracks = names.map((n, i) => join(dir, 'album-in', n));
  spawnSync('mkdir', ['-p', join(dir, 'album-in')]);
  tracks.forEach((t, i) => writeWav(t, [programme(6 + 3 * i, rate, 10 + i, -14 - 4 * i), programme(6 + 3 * i, rate, 20 + i, -14 - 4 * i)], rate));
  const out = join(dir, 'album-out');
  const json = JSON.parse(render(['--assist', '--target', 'cd', '--json', '--album', out, ...tracks]));
  const report = join(out, 'report.html');
  const { page } = await checkPage(report);
  const data = await dataOf(page);
  assert.equal(data.kind, 'album');
  assert.deepEqual(data.summary, json);
  const rows = await page.$$eval('table.tracks tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.equal(rows.length, 4);
  names.forEach((n, i) => {
    assert.equal(rows[i][0], n, 'a track named with markup is shown as text');
    assert.equal(rows[i][2], json.tracks[i].loudnessIntegrated.toFixed(2));
    assert.equal(rows[i][4], json.tracks[i].truePeakDb.toFixed(2));
  });
  assert.deepEqual(rows[3].slice(0, 3), ['Album', '', json.loudnessIntegrated.toFixed(2)]);
  const plots = await drawn(page);
  for (const r of data.renders) {
    checkPlots(plots, r, r.name);
    await checkFigures(page, r.summary, `section.render[data-render="${r.name.replace(/"/g, '\\"')}"]`);
  }
  await page.close();
});

test('a ten-minute file: the report stays small and is drawn whole', async () => {
  const rate = 22050, input = join(dir, 'long.wav'), report = join(dir, 'long.html');
  writeWav(input, [programme(600, rate, 7, -14)], rate, 16);
  render(['--set', 'osRender=off', '--set', 'limitGain=6', '--report', report, input, join(dir, 'long-master.wav')]);
  const size = statSync(report).size;
  assert.ok(size < 256 * 1024, `a report of ${size} bytes for ten minutes`);
  const { page } = await checkPage(report);
  const data = await dataOf(page);
  const t = data.renders[0].timeline;
  assert.ok(t.master.shortTerm.length <= 1200 && t.master.shortTerm.length > 1000, `${t.master.shortTerm.length} points`);
  assert.ok(Math.abs(t.step * t.master.shortTerm.length - 600) < 2 * t.step, `the plot spans ${t.step * t.master.shortTerm.length} s`);
  checkPlots(await drawn(page), data.renders[0], data.renders[0].name);
  await page.close();
  // The file itself says what it is, in its first bytes.
  assert.match(readFileSync(report, 'utf8').slice(0, 200), /<!doctype html>/i);
});
