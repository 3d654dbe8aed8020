// Shared pieces of the end-to-end tests: Debian's Chromium through the page's
// own playwright-core, the host program (EditorE2EHost.cpp) and its line
// protocol, and polling.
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
    this.proc = spawn(path, args, { stdio: ['pipe', 'pipe', 'pipe'] });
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

  next(timeoutMs = 10000) {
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

/** Polls until check() gives a truthy value or the time is up. */
/** Fills session with the host program (started with hostArgs), a Chromium
    with a profile of its own on the host's page, and the page's errors, as
    each comes up, so closeSession can end whatever was started. onContext
    sees the browser before the page opens. Returns once the page's sender
    has the bridge's hook. */
export async function openSession(session, hostArgs = [], onContext = () => {}) {
  assert.ok(HOST, 'QUELLOR_E2E_HOST names the host program');
  session.errors = [];
  session.host = new Host(HOST, hostArgs);
  const first = await session.host.next(20000);
  assert.match(first, /^ROOT http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/$/);
  session.root = first.slice(5);

  session.profile = mkdtempSync(join(tmpdir(), 'quellor-e2e-'));
  session.context = await chromium.launchPersistentContext(session.profile, {
    executablePath: CHROMIUM, headless: true, args: ARGS,
    viewport: { width: 1344, height: 672 }, deviceScaleFactor: 1,
  });
  onContext(session.context, session.root);
  session.page = await session.context.newPage();
  session.page.on('pageerror', (e) => session.errors.push(String(e)));
  await session.page.goto(session.root);
  await session.page.waitForFunction(() => window.MG && typeof window.MG.setMeters === 'function');
  // The refresh cycle's hook makes the page's sender emit the bridge event.
  await session.page.waitForFunction(() => String(window.MG.onParam).includes('emitEvent'), null, { timeout: 10000 });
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
}

export async function until(check, timeoutMs = 5000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(stepMs);
  }
  return last;
}
