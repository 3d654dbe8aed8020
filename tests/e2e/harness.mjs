// Shared pieces of the end-to-end tests: Debian's Chromium through the page's
// own playwright-core, the host program (EditorE2EHost.cpp) and its line
// protocol, the view helper's part on the editor's channel, and polling.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'page', 'package.json'));
export const { chromium } = require('playwright-core');

export const HOST = process.env.QUELLOR_E2E_HOST;
export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
export const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The host program, its line protocol and the ASSIST lines of its standard error. */
export class Host {
  constructor(path, args = []) {
    // Descriptor 3 is the editor's web view channel.
    this.proc = spawn(path, args, { stdio: ['pipe', 'pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.waiters = [];
    this.assistLines = [];
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const w = this.waiters.shift();
      if (w) w(line); else this.lines.push(line);
    });
    createInterface({ input: this.proc.stderr }).on('line', (line) => {
      process.stderr.write(line + '\n');
      if (line.startsWith('Quellor ASSIST:')) this.assistLines.push(line);
    });
    this.exited = new Promise((r) => this.proc.on('exit', (code) => r(code)));
  }

  next(timeoutMs = 30000) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('host did not answer')), timeoutMs);
      this.waiters.push((line) => { clearTimeout(t); resolve(line); });
    });
  }

  async ask(command) {
    this.proc.stdin.write(command + '\n');
    return this.next();
  }

  async state(id) { return JSON.parse(await this.ask(`state ${id}`)); }
  async history(id) { return JSON.parse(await this.ask(`history ${id}`)).changes; }
  async editor() { return JSON.parse(await this.ask('editor')); }

  async quit() {
    this.proc.stdin.write('quit\n');
    return this.exited;
  }
}

/** The frames of the editor's channel (editor/webview/ViewFrames.h). */
const KINDS = ['load', 'eval', 'resource', 'quit', 'plug', 'loaded', 'ready', 'failed', 'request', 'event'];

export function frame(kind, payload = Buffer.alloc(0)) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, 'utf8');
  return Buffer.concat([Buffer.from(`${kind} ${body.length}\n`), body, Buffer.from('\n')]);
}

/** The page's address in the browser for one of the helper's scheme: the
    browser has no quellor scheme, so the helper's part maps it to a host of
    its own that only the route below answers. */
export const PAGE_ROOT = 'http://quellor.page/';
const inBrowser = (address) => address.replace(/^quellor:\/\/page\//, PAGE_ROOT);

/** Plays the web view helper on the editor's channel, as
    editor/webview/WebViewHelper.c does: serves the page's requests from the
    editor, passes the page's events to it and runs its scripts in the page,
    in order, only once the page's scripts have run. */
export class ViewChannel {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.pending = new Map(); // request id -> resolve
    this.lastRequest = 0;
    this.loads = [];
    this.waitingForLoad = [];
    this.ready = false;
    this.held = [];
    this.evaluating = false;
    this.refused = null;
    socket.on('data', (chunk) => this.receive(chunk));
  }

  send(kind, payload) { this.socket.write(frame(kind, payload)); }

  receive(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const end = this.buffer.indexOf(10);
      if (end < 0 || end > 23) { if (this.buffer.length >= 24 && end < 0) this.refused = 'no header'; return; }
      const [kind, length] = this.buffer.subarray(0, end).toString().split(' ');
      const size = Number(length);
      if (!KINDS.includes(kind) || !/^(0|[1-9][0-9]*)$/.test(length)) { this.refused = `header ${kind} ${length}`; return; }
      if (this.buffer.length < end + 1 + size + 1) return;
      const payload = this.buffer.subarray(end + 1, end + 1 + size);
      this.buffer = this.buffer.subarray(end + 2 + size);
      this.handle(kind, payload);
    }
  }

  handle(kind, payload) {
    if (kind === 'load') {
      const address = payload.toString();
      this.loads.push(address);
      for (const w of this.waitingForLoad.splice(0)) w(address);
    } else if (kind === 'eval') {
      if (!this.ready) return;
      this.held.push(payload.toString());
      this.evaluateHeld();
    } else if (kind === 'resource') {
      const line = payload.indexOf(10);
      const [id, status, ...mime] = payload.subarray(0, line).toString().split(' ');
      const resolve = this.pending.get(Number(id));
      this.pending.delete(Number(id));
      if (resolve) resolve({ status: Number(status), contentType: mime.join(' '), body: payload.subarray(line + 1) });
    }
  }

  /** The editor's first "load", mapped to the browser's address for it. */
  nextLoad(timeoutMs = 30000) {
    if (this.loads.length) return Promise.resolve(inBrowser(this.loads[0]));
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('the editor asked for no page')), timeoutMs);
      this.waitingForLoad.push((address) => { clearTimeout(t); resolve(inBrowser(address)); });
    });
  }

  async evaluateHeld() {
    if (this.evaluating || !this.held.length || !this.page) return;
    this.evaluating = true;
    const batch = this.held.splice(0);
    try {
      await this.page.evaluate((scripts) => {
        for (const s of scripts) { try { (0, eval)(s); } catch (e) { console.error(e); } }
      }, batch);
    } catch (e) { /* the page went away meanwhile */ }
    this.evaluating = false;
    this.evaluateHeld();
  }

  /** Serves the browser context as the helper serves its view. */
  async attach(context, page, foreign) {
    this.page = page;
    await context.exposeBinding('__quellorPost', (source, message) => {
      if (source.page === this.page && typeof message === 'string') this.send('event', message);
    });
    await context.exposeBinding('__quellorReady', (source) => {
      if (source.page !== this.page) return;
      this.ready = true;
      this.send('ready');
    });
    await context.addInitScript(() => {
      window.webkit = { messageHandlers: { quellor: { postMessage: (m) => window.__quellorPost(m) } } };
      const ready = () => window.__quellorReady();
      if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready); else ready();
    });
    page.on('framenavigated', (f) => {
      if (f === page.mainFrame()) { this.ready = false; this.held = []; }
    });
    await context.route('**/*', async (route) => {
      const url = route.request().url();
      if (!url.startsWith(PAGE_ROOT)) { foreign.push(url); return route.abort(); }
      const id = ++this.lastRequest;
      const answer = new Promise((resolve) => this.pending.set(id, resolve));
      this.send('request', `${id} /${url.slice(PAGE_ROOT.length).replace(/[?#].*$/, '')}`);
      const { status, contentType, body } = await answer;
      return route.fulfill({ status, contentType, body });
    });
  }
}

/** Fills session with the host program (started with hostArgs), a Chromium
    with a profile of its own showing the host's page through the editor's
    channel, and the page's errors, as each comes up, so closeSession can end
    whatever was started. Requests for anything but the page are refused and
    kept in session.foreign. Returns once the page's sender has the bridge's hook. */
export async function openSession(session, hostArgs = []) {
  assert.ok(HOST, 'QUELLOR_E2E_HOST names the host program');
  session.errors = [];
  session.foreign = [];
  session.host = new Host(HOST, hostArgs);
  const first = await session.host.next(30000);
  assert.equal(first, 'ROOT quellor://page/');
  session.channel = new ViewChannel(session.host.proc.stdio[3]);

  session.profile = mkdtempSync(join(tmpdir(), 'quellor-e2e-'));
  session.context = await chromium.launchPersistentContext(session.profile, {
    executablePath: CHROMIUM, headless: true, args: ARGS,
    viewport: { width: 1344, height: 672 }, deviceScaleFactor: 1,
  });
  session.page = session.context.pages()[0] || await session.context.newPage();
  session.page.on('pageerror', (e) => session.errors.push(String(e)));
  await session.channel.attach(session.context, session.page, session.foreign);
  session.root = await session.channel.nextLoad();
  assert.equal(session.root, PAGE_ROOT);
  await session.page.goto(session.root);
  await session.page.waitForFunction(() => window.MG && typeof window.MG.setMeters === 'function');
  // The refresh cycle's hook makes the page's sender emit the bridge event.
  await session.page.waitForFunction(() => String(window.MG.onParam).includes('emitEvent'), null, { timeout: 30000 });
  return session;
}

/** Ends what openSession started; the host must quit cleanly. */
export async function closeSession(session) {
  if (session.context) await session.context.close();
  if (session.profile) rmSync(session.profile, { recursive: true, force: true });
  if (session.host) {
    const code = await session.host.quit();
    assert.equal(code, 0);
  }
  if (session.channel) assert.equal(session.channel.refused, null, 'the editor sent only frames');
}

/** Polls until check() gives a truthy value or the time is up. */
export async function until(check, timeoutMs = 30000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(stepMs);
  }
  return last;
}
