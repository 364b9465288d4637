// A new user's first run: the shipped interface (built without a backend key) served by
// mirelo-server --interface finds its server in the page the server serves. At first start
// it asks for its own files only and writes nothing to local storage; a sign-up, a reload and
// a sign-in work. --public-url is what a page is handed. The desktop host's way of handing
// over another server (a script run before the page's) still wins over the served one.
import { parseArgs, serve, launch, run, expectEqual } from './harness.mjs';
import { signInThroughBook, signOut, submitSignUp } from './app.mjs';

const args = parseArgs(process.argv.slice(2));

// The handover object in a served page.
async function servedHandover(url) {
  const html = await (await fetch(url + '/')).text();
  const m = /window\.__MIRELO_SERVED_BACKEND__ = Object\.freeze\((\{[^<]*?\})\);/.exec(html);
  if (!m) throw new Error(`no handover in the page of ${url}`);
  return JSON.parse(m[1]);
}

// A page of the browser that records its requests, page errors and alert texts.
async function openPage(browser) {
  const page = await browser.context.newPage();
  const seen = { requests: [], errors: [], alerts: [] };
  page.on('request', (r) => seen.requests.push(`${r.method()} ${r.url()}`));
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('dialog', (d) => { seen.alerts.push(d.message()); d.accept().catch(() => {}); });
  return { page, seen };
}

async function waitForAlert(page, seen, prefix) {
  for (let i = 0; i < 150; i++) {
    const found = seen.alerts.find((a) => a.startsWith(prefix));
    if (found) { seen.alerts.length = 0; return found; }
    await page.waitForTimeout(100);
  }
  throw new Error(`no alert starting "${prefix}"; seen ${JSON.stringify(seen.alerts)}`);
}

// The book opens under the pointer; its cover covers the form until then.
async function signUp(page, seen, user) {
  await submitSignUp(page, user);
  expectEqual(await waitForAlert(page, seen, 'Sign up'),
    'Sign up successful. Check your email if account confirmation is required.', 'sign-up alert');
  await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });
}

async function passwordGrant(url, anonKey, user) {
  const r = await fetch(url + '/auth/v1/token?grant_type=password', {
    method: 'POST',
    headers: { apikey: anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: user.email, password: user.password }),
  });
  return r.status;
}

await run('firstrun', async () => {
  const server = await serve(args.dist, args.server, { required: true });
  const other = await serve(args.dist, args.server, { required: true });
  const named = await serve(args.dist, args.server, { required: true, args: ['--public-url', 'https://example.test'] });
  const browser = await launch();
  try {
    // What each server hands over: its address (or the public one) and its own key.
    const handover = await servedHandover(server.url);
    expectEqual(handover.url, server.url, 'handed-over address');
    const otherHandover = await servedHandover(other.url);
    if (!handover.anonKey || handover.anonKey === otherHandover.anonKey) throw new Error('the servers hand over no key of their own');
    expectEqual((await servedHandover(named.url)).url, 'https://example.test', 'handed-over public address');

    // First start: the interface's own files and nothing else; no local-storage key written.
    const { page, seen } = await openPage(browser);
    await page.addInitScript(() => {
      window.__storageWrites = [];
      for (const name of ['setItem', 'removeItem', 'clear']) {
        const original = Storage.prototype[name];
        Storage.prototype[name] = function (...args) { window.__storageWrites.push([name, ...args.slice(0, 1)]); return original.apply(this, args); };
      }
    });
    await page.goto(server.url + '/');
    await page.waitForSelector('.book-wrapper', { timeout: 20000 });
    await page.waitForLoadState('networkidle');
    expectEqual(await page.evaluate(() => window.__MIRELO_BACKEND__), undefined, 'no desktop handover');
    const foreign = seen.requests.filter((r) => !r.startsWith(`GET ${server.url}/`));
    expectEqual(foreign, [], 'requests to anywhere else');
    const api = seen.requests.filter((r) => /\/(rest|auth|storage|realtime)\/v1\//.test(r));
    expectEqual(api, [], 'backend requests at first start');
    const files = seen.requests.map((r) => new URL(r.slice(4)).pathname).sort();
    for (const file of files) {
      if (file !== '/' && file !== '/mirelo.svg' && !/^\/assets\/(core|index)-[0-9a-f]+\.(js|wasm|css)$/.test(file))
        throw new Error(`unexpected request at first start: ${file} (all: ${files.join(', ')})`);
    }
    expectEqual(await page.evaluate(() => Object.keys(localStorage).sort()), [], 'local-storage keys after first start');
    expectEqual(await page.evaluate(() => window.__storageWrites), [], 'local-storage writes at first start');
    console.log(`first start: requests ${files.join(', ')}; no backend request, no local-storage write`);

    // Sign up, reload (the session is kept), sign out and sign in again.
    const ana = { name: 'ana_first', email: 'ana.first@example.com', password: 'secret-123' };
    await signUp(page, seen, ana);
    await page.reload();
    await page.waitForSelector('.app-authenticated-shell', { timeout: 20000 });
    await signOut(page);
    await signInThroughBook(page, ana.name, ana.password);
    expectEqual(await passwordGrant(server.url, handover.anonKey, ana), 200, 'the account on the serving server');
    expectEqual(seen.errors, [], 'page errors');
    await page.evaluate(() => localStorage.clear());
    await page.close();

    // The desktop host's handover (a script run before the page's own) names another server:
    // the page talks to that one only.
    const desk = await openPage(browser);
    await desk.page.addInitScript((h) => { window.__MIRELO_BACKEND__ = Object.freeze(h); },
      { url: other.url, anonKey: otherHandover.anonKey });
    await desk.page.goto(server.url + '/');
    await desk.page.waitForSelector('.book-wrapper', { timeout: 20000 });
    const ben = { name: 'ben_desk', email: 'ben.desk@example.com', password: 'secret-456' };
    await signUp(desk.page, desk.seen, ben);
    expectEqual(await passwordGrant(other.url, otherHandover.anonKey, ben), 200, 'the account on the handed-over server');
    expectEqual(await passwordGrant(server.url, handover.anonKey, ben), 400, 'no account on the serving server');
    const toServing = desk.seen.requests.filter((r) => /\/(rest|auth|storage|realtime)\/v1\//.test(r) && r.includes(server.url));
    expectEqual(toServing, [], 'backend requests to the serving server');
    expectEqual(desk.seen.errors, [], 'page errors with the desktop handover');
  } finally {
    await browser.close();
    server.close();
    other.close();
    named.close();
  }
});
