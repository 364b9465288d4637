// Password recovery on the desktop: the in-process server, started as the host starts it on
// a port from settings.json, serves the interface to a browser; the reset mail lands in the
// data folder's outbox and its link leads back to that server, on to the new-password form and
// into the shell. Then only the new password signs in.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs, launch, run, expectEqual, waitForAlert } from '../../e2e/harness.mjs';

const args = parseArgs(process.argv.slice(2));

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => ok(port)); });
  });
}

// The probe prints "url=<address>" once the server listens.
function startProbe(env) {
  return new Promise((ok, fail) => {
    const child = spawn(args.probe, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    const timer = setTimeout(() => { child.kill(); fail(new Error('the probe did not start: ' + err)); }, 20000);
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^url=(\S+)$/m.exec(out);
      if (m) { clearTimeout(timer); ok({ url: m[1], child, stderr: () => err }); }
    });
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(`the probe exited (${code}): ${err}`)); });
  });
}

function stopProbe(child) {
  return new Promise((ok) => {
    if (child.exitCode !== null) return ok(child.exitCode);
    child.removeAllListeners('exit');
    child.on('exit', (code) => ok(code));
    child.kill('SIGTERM');
  });
}


await run('host-recovery-browser', async () => {
  if (!args.probe || !existsSync(args.probe)) throw new Error('--probe <program> is required');
  const runDir = mkdtempSync(join(tmpdir(), 'mirelo-host-recovery-'));
  const env = { ...process.env, HOME: runDir, XDG_CONFIG_HOME: join(runDir, 'config'),
                XDG_DATA_HOME: join(runDir, 'data'), XDG_CACHE_HOME: join(runDir, 'cache') };
  for (const name of ['MIRELO_JWT_SECRET', 'MIRELO_SMTP_URL', 'MIRELO_SITE_URL']) delete env[name];
  const port = await freePort();
  mkdirSync(join(runDir, 'config', 'mirelo'), { recursive: true });
  writeFileSync(join(runDir, 'config', 'mirelo', 'settings.json'), JSON.stringify({ localServerPort: port }));

  const probe = await startProbe(env);
  let browser = null;
  try {
    expectEqual(probe.url, `http://127.0.0.1:${port}`, 'the server address');

    // The page the server serves carries the handover the desktop window's page gets.
    const html = await (await fetch(probe.url + '/')).text();
    const m = /window\.__MIRELO_SERVED_BACKEND__ = Object\.freeze\((\{[^<]*?\})\);/.exec(html);
    if (!m) throw new Error('no backend handover in the served page');
    const handover = JSON.parse(m[1]);
    expectEqual(handover.url, probe.url, 'handed-over address');
    const anonKey = handover.anonKey;
    const api = (path, body) => fetch(probe.url + path, {
      method: 'POST',
      headers: { apikey: anonKey, Authorization: `Bearer ${anonKey}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });

    const signup = await api('/auth/v1/signup',
      { email: 'desk@example.com', password: 'old-secret', data: { username: 'desk_writer' } });
    if (!signup.ok) throw new Error('sign-up: ' + signup.status + ' ' + await signup.text());

    browser = await launch();
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(() => {
      window.__alerts = [];
      window.alert = (message) => { window.__alerts.push(String(message)); };
    });
    await page.goto(probe.url + '/');
    await page.waitForSelector('.auth-forgot', { timeout: 30000 });
    // The book opens on the first pointer entry; its cover turns away before the page takes clicks.
    await page.hover('.book-wrapper');
    await page.waitForSelector('.book-wrapper--open');
    for (let i = 0; i < 20 && !(await page.$('input[type=email]')); i++) {
      await page.click('.auth-forgot');
      await page.waitForTimeout(250);
    }
    await page.fill('input[type=email]', 'desk@example.com');
    await page.click('.auth-btn');
    expectEqual(await waitForAlert(page, 'If an account'),
      'If an account exists for that email, a reset link will be sent.', 'reset alert');

    // No relay: the mail is a file in the data folder, its link on this server's port.
    const outbox = join(runDir, 'data', 'mirelo', 'storage', 'outbox');
    const pattern = new RegExp(`${probe.url.replace(/[.]/g, '\\.')}/auth/v1/verify\\?[^\\s"'<>]*`);
    let link = null;
    for (let i = 0; i < 100 && !link; i++) {
      if (existsSync(outbox)) {
        for (const file of readdirSync(outbox)) {
          const found = pattern.exec(readFileSync(join(outbox, file), 'utf8'));
          if (found) link = found[0].replace(/&amp;/g, '&');
        }
      }
      if (!link) await new Promise((r) => setTimeout(r, 100));
    }
    if (!link) throw new Error('no reset link to ' + probe.url + ' in ' + outbox);

    await page.goto(link);
    expectEqual(new URL(page.url()).origin, probe.url, 'landed on the served interface');
    await page.waitForSelector('text=New password', { timeout: 20000 });
    const fields = await page.$$('input[type=password]');
    await fields[0].fill('new-secret');
    await fields[1].fill('new-secret');
    await page.click('.auth-btn');
    expectEqual(await waitForAlert(page, 'Password updated'), 'Password updated. You can sign in now.', 'update alert');
    await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });
    expectEqual(errors, [], 'page errors');

    const withNew = await api('/auth/v1/token?grant_type=password', { email: 'desk@example.com', password: 'new-secret' });
    expectEqual(withNew.status, 200, 'sign-in with the new password');
    const withOld = await api('/auth/v1/token?grant_type=password', { email: 'desk@example.com', password: 'old-secret' });
    expectEqual(withOld.status, 400, 'sign-in with the old password');
    // Nothing the server wrote out names the link's token or the key.
    const token = new URL(link).searchParams.get('token');
    if (probe.stderr().includes(token) || probe.stderr().includes(anonKey)) throw new Error('the probe logged a secret');
  } finally {
    if (browser) await browser.close();
    const code = await stopProbe(probe.child);
    rmSync(runDir, { recursive: true, force: true });
    expectEqual(code, 0, 'probe exit status');
  }
});
