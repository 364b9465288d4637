// The shell in real Chromium against the real server (which also serves the page): sign up,
// sign out, sign in by user name and by e-mail, a wrong password's message, and the language
// and theme kept across a reload.
import { parseArgs, serve, launch, run, expectEqual, waitForAlert } from '../harness.mjs';

const args = parseArgs(process.argv.slice(2));

async function signInWith(page, identifier, password) {
  await page.fill('.auth-form input[type=text]', identifier);
  await page.fill('.auth-form input[type=password]', password);
  await page.click('.auth-btn');
}

await run('shell', async () => {
  // The page finds the server and its public key in the handover the server puts into it.
  const server = await serve(args.dist, args.server, { required: true });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const started = Date.now();
    await page.goto(server.url + '/');
    await page.waitForSelector('.book-wrapper', { timeout: 20000 });
    console.log(`sign-in screen painted ${Date.now() - started} ms after navigation`);

    // The book opens under the pointer.
    await page.hover('.book-wrapper');
    await page.waitForSelector('.book-cover--open');

    // Sign up: the account is signed in at once and the shell replaces the book.
    await page.click('.auth-toggle-link');
    await page.fill('input[placeholder=username]', 'ana_e2e');
    await page.fill('.auth-form input[type=email]', 'ana.e2e@example.com');
    const passwords = await page.$$('.auth-form input[type=password]');
    await passwords[0].fill('secret-123');
    await passwords[1].fill('secret-123');
    await page.check('.auth-legal-check');
    await page.click('.auth-btn');
    expectEqual(await waitForAlert(page, 'Sign up'), 'Sign up successful. Check your email if account confirmation is required.', 'sign-up alert');
    await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });
    await page.waitForSelector('.nav-signout-root');

    // Sign out: the book comes back.
    await page.click('.nav-signout-root');
    await page.waitForSelector('.book-wrapper', { timeout: 15000 });

    // A wrong password shows the backend's message; the screen stays usable.
    await signInWith(page, 'ana_e2e', 'wrong-password');
    const wrong = await waitForAlert(page, 'Sign in error: ');
    if (!wrong) throw new Error('no sign-in error alert');
    // The alert comes before the render that gives the button back.
    await page.waitForSelector('.auth-btn:not([disabled])', { timeout: 5000 }).catch(() => {});
    expectEqual(await page.isDisabled('.auth-btn'), false, 'button after a failure');

    // An unknown user name.
    await signInWith(page, 'nobody_here', 'secret-123');
    expectEqual(await waitForAlert(page, 'User'), 'User not found.', 'unknown user name');

    // By user name, with spaces around it.
    await signInWith(page, '  ana_e2e ', 'secret-123');
    await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });
    await page.click('.nav-signout-root');
    await page.waitForSelector('.book-wrapper', { timeout: 15000 });

    // By e-mail.
    await signInWith(page, 'ana.e2e@example.com', 'secret-123');
    await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });

    // A sign-out the server refuses tells the writer and keeps them signed in.
    await page.route('**/auth/v1/logout*', (route) => route.fulfill({
      status: 503, contentType: 'application/json', body: JSON.stringify({ message: 'service unavailable' }) }));
    await page.click('.nav-signout-root');
    expectEqual(await waitForAlert(page, 'Error signing out'), 'Error signing out: service unavailable', 'refused sign-out');
    expectEqual(await page.isVisible('.app-authenticated-shell'), true, 'still signed in after a refused sign-out');
    await page.unroute('**/auth/v1/logout*');

    // The session survives a reload.
    await page.reload();
    await page.waitForSelector('.app-authenticated-shell', { timeout: 20000 });

    // Language and theme are kept per device: after a reload the page starts in them.
    await page.click('.nav-signout-root');
    await page.waitForSelector('.book-wrapper', { timeout: 15000 });
    await page.evaluate(() => { localStorage.setItem('mirelo_language', 'es'); localStorage.setItem('mirelo_theme', 'navy'); });
    await page.reload();
    await page.waitForSelector('.right-page-heading', { timeout: 20000 });
    expectEqual(await page.textContent('.right-page-heading'), 'Iniciar sesi\u00f3n', 'heading in Spanish');
    expectEqual(await page.evaluate(() => [document.documentElement.classList.contains('dark'),
      document.documentElement.getAttribute('data-theme')]), [true, 'navy'], 'theme marks');

    expectEqual(errors, [], 'page errors');
  } finally {
    await browser.close();
    server.close();
  }
});
