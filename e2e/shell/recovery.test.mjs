// Password recovery in Chromium against the server: the reset e-mail lands in the server's
// outbox, its link opens the new-password form, and the new password leads into the shell.
import { mkdtempSync, readdirSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs, launch, run, expectEqual, waitForAlert } from '../harness.mjs';
import { serveApp, signInThroughBook, signOut } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

// The server's scratch folder is made under TMPDIR; a folder of this run keeps it findable.
const runDir = mkdtempSync(join(tmpdir(), 'mirelo-shell-recovery-'));
process.env.TMPDIR = runDir;

function outboxLink() {
  for (const scratch of readdirSync(runDir)) {
    const outbox = join(runDir, scratch, 'storage', 'outbox');
    if (!existsSync(outbox)) continue;
    for (const file of readdirSync(outbox)) {
      const m = /https?:\/\/[^\s"'<>]*\/auth\/v1\/verify\?[^\s"'<>]*/.exec(readFileSync(join(outbox, file), 'utf8'));
      if (m) return m[0].replace(/&amp;/g, '&');
    }
  }
  return null;
}


await run('shell-recovery', async () => {
  const { server, api } = await serveApp(args);
  const browser = await launch();
  try {
    await api('POST', '/auth/v1/signup', { email: 'reset@example.com', password: 'old-secret', data: { username: 'reset_e2e' } });

    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(server.url + '/');
    await page.waitForSelector('.auth-forgot', { timeout: 20000 });
    await page.click('.auth-forgot');
    await page.fill('input[type=email]', ' reset@example.com ');
    await page.click('.auth-btn');
    expectEqual(await waitForAlert(page, 'If an account'), 'If an account exists for that email, a reset link will be sent.', 'reset alert');

    let link = null;
    for (let i = 0; i < 50 && !link; i++) {
      link = outboxLink();
      if (!link) await new Promise((r) => setTimeout(r, 100));
    }
    if (!link) throw new Error('no reset link in the outbox');

    await page.goto(link);
    await page.waitForSelector('text=New password', { timeout: 20000 });
    const fields = await page.$$('input[type=password]');
    await fields[0].fill('new-secret');
    await fields[1].fill('new-secret');
    await page.click('.auth-btn');
    expectEqual(await waitForAlert(page, 'Password updated'), 'Password updated. You can sign in now.', 'update alert');
    await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });

    // The new password signs in.
    await signOut(page);
    await signInThroughBook(page, 'reset@example.com', 'new-secret');
    expectEqual(errors, [], 'page errors');
  } finally {
    await browser.close();
    server.close();
    rmSync(runDir, { recursive: true, force: true });
  }
});
