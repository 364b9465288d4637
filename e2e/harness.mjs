// Browser-test harness: serves a built interface folder on a free loopback port (with
// mirelo-server --interface when its path is given, else a small static server) and drives
// Debian's Chromium headless through playwright-core.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, statSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, extname, join, normalize, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';

export const SKIP = 77;  // CTest's skip code

export function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i].startsWith('--')) args[argv[i].slice(2)] = argv[i + 1] && !argv[i + 1].startsWith('--') ? argv[++i] : true;
  }
  return args;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.wasm': 'application/wasm', '.css': 'text/css', '.svg': 'image/svg+xml', '.json': 'application/json',
};

// A static server confined to `root`: unknown paths fall back to index.html, as the
// interface's routes are client-side.
function staticServer(root) {
  const base = resolve(root);
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(base, path));
    if (file !== base && !file.startsWith(base + sep)) { res.writeHead(403).end(); return; }
    try { if (statSync(file).isDirectory()) file = join(file, 'index.html'); } catch { file = join(base, 'index.html'); }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' }).end(body);
    } catch { res.writeHead(404).end(); }
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => ok({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }));
  });
}

// mirelo-server on port 0 in a scratch folder; its "listening on HOST:PORT" line gives the port.
function productServer(binary, root, scratch, extraArgs) {
  return new Promise((ok, fail) => {
    const child = spawn(binary, [
      '--listen', '127.0.0.1:0', '--interface', root, '--quiet',
      '--database', `sqlite:${join(scratch, 'db.sqlite')}`,
      '--storage', join(scratch, 'storage'), '--secret-file', join(scratch, 'secret'),
      // Accounts here live for one test: their passwords hashed at the least cost, so a sign-up
      // or sign-in costs milliseconds instead of seconds of a loaded machine. The real cost is
      // the server's own tests' to check.
      '--test-only-weak-password-hashes', ...extraArgs,
    ], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    const timer = setTimeout(() => { child.kill(); fail(new Error('mirelo-server did not start: ' + err)); }, 15000);
    child.stderr.on('data', (d) => {
      err += d;
      const m = /listening on ([^\s:]+|\[[^\]]+\]):(\d+)/.exec(err);
      if (m) {
        clearTimeout(timer);
        ok({ url: `http://127.0.0.1:${m[2]}`, close: () => child.kill() });
      }
    });
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(`mirelo-server exited (${code}): ${err}`)); });
  });
}

// Options: `args`, more arguments for mirelo-server; `required`, no static server in its place.
export async function serve(root, serverBinary, { args = [], required = false } = {}) {
  if (!existsSync(join(root, 'index.html'))) throw new Error(`no built interface in ${root}`);
  const scratch = mkdtempSync(join(tmpdir(), 'mirelo-e2e-'));
  let server;
  if (required && !(serverBinary && existsSync(serverBinary))) throw new Error(`no mirelo-server at ${serverBinary}`);
  if (serverBinary && existsSync(serverBinary)) {
    try { server = await productServer(serverBinary, root, scratch, args); } catch (e) {
      if (required) throw e;
      console.error(`note: ${e.message.trim()}; using the static server`);
    }
  }
  if (!server) server = await staticServer(root);
  return { url: server.url, close: () => { server.close(); rmSync(scratch, { recursive: true, force: true }); } };
}

// Debian's Chromium (/usr/bin/chromium), found on PATH as any program is.
function findChromium() {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, 'chromium');
    try { accessSync(candidate, constants.X_OK); return candidate; } catch { /* not here */ }
  }
  return null;
}

export const CHROMIUM = findChromium();

// One Chromium per test program: each launch() is a fresh context in it, with storage and
// cookies of its own as a fresh profile has; the browser goes with the last open context, or in a
// suite (suite.mjs) when the suite ends.
let browserStarting = null;
let openContexts = 0;
let suite = null;

export async function launch() {
  if (!CHROMIUM) throw new Error('no chromium on PATH');
  if (!browserStarting) {
    browserStarting = chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const starting = browserStarting;
    starting.then((browser) => browser.on('disconnected', () => { if (browserStarting === starting) browserStarting = null; }),
                  () => { if (browserStarting === starting) browserStarting = null; });
  }
  const starting = browserStarting;
  const browser = await starting;
  const context = await browser.newContext();
  ++openContexts;
  let closed = false;
  return {
    context,
    close: async () => {
      if (closed) return;
      closed = true;
      await context.close();
      if (--openContexts === 0 && browserStarting === starting && !suite) {
        browserStarting = null;
        await browser.close();
      }
    },
  };
}

// Runs a scenario's steps, reporting it by name; a program of one scenario exits with its result
// (non-zero on the first failed step). In a suite the scenario is reported and the suite goes on.
// Without Chromium a developer's run skips; under CI (CI=true) it fails, so a missing install
// step never passes as green.
export async function run(name, body) {
  if (!CHROMIUM) {
    if (process.env.CI === 'true') { console.error(`${name}: FAILED: no chromium on PATH (CI=true)`); process.exit(1); }
    console.log(`${name}: skipped, no chromium on PATH`);
    process.exit(SKIP);
  }
  const started = Date.now();
  let passed = false;
  try {
    await body();
    passed = true;
    console.log(`${name}: passed in ${Date.now() - started} ms`);
  } catch (e) {
    console.error(`${name}: FAILED\n${e.stack || e}`);
  }
  if (!suite) process.exit(passed ? 0 : 1);
  (passed ? suite.passed : suite.failed).push(name);
}

// A suite runs several test files in one program and one Chromium (suite.mjs): each scenario
// still has fresh contexts and its own server; the browser and the program's start are shared.
export function beginSuite() {
  suite = { passed: [], failed: [] };
  return suite;
}

export async function endSuite() {
  const starting = browserStarting;
  browserStarting = null;
  if (starting) await (await starting.catch(() => null))?.close();
  return suite;
}

export function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual), b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}

// The page's alerts are collected in window.__alerts (the test page or an init script sets it
// up). Waits for one starting with the prefix, answers it and forgets the ones seen so far.
export async function waitForAlert(page, prefix) {
  await page.waitForFunction((p) => window.__alerts.some((a) => a.startsWith(p)), prefix, { timeout: 15000 });
  const found = await page.evaluate((p) => window.__alerts.find((a) => a.startsWith(p)), prefix);
  await page.evaluate(() => { window.__alerts.length = 0; });
  return found;
}

// Polls `check` every 100 ms until it answers something truthy (that answer is returned) or
// `timeout` ms pass; the error names what was awaited and the last answer.
export async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out: ' + what + ' (last ' + JSON.stringify(last) + ')');
}
