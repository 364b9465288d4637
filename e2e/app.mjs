// The shipped interface against mirelo-server, as the browser tests drive it: a server with a
// fresh signing secret and its public key, rows over REST, signing up and in through the book,
// opening a project and the settings. harness.mjs stays about serving and the browser.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { serve } from './harness.mjs';

const SIGNED_IN = '.app-authenticated-shell';

// A REST call as the backend's own clients make it (the rows back); an error status throws.
async function restCall(url, anonKey, method, path, body, token) {
  const response = await fetch(url + path, {
    method,
    headers: {
      apikey: anonKey, Authorization: `Bearer ${token || anonKey}`,
      'Content-Type': 'application/json', Prefer: 'return=representation',
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// mirelo-server (required) on a fresh signing secret; `api(method, path, body, token)` calls it
// with its public key, as the anonymous client without a token; `signUp(name)` makes the account
// name@example.com ("secret-123") and answers its session.
export async function serveApp(args) {
  process.env.MIRELO_JWT_SECRET = randomBytes(32).toString('hex');
  const anonKey = execFileSync(args.server, ['anon-key'], { encoding: 'utf8' }).trim();
  const server = await serve(args.dist, args.server, { required: true });
  const api = (method, path, body, token) => restCall(server.url, anonKey, method, path, body, token);
  const signUp = (name) => api('POST', '/auth/v1/signup', { email: `${name}@example.com`, password: 'secret-123', data: { username: name } });
  return { server, anonKey, api, signUp };
}

// The sign-in screen's book, opened under the pointer.
export async function openBook(page) {
  await page.waitForSelector('.book-wrapper', { timeout: 20000 });
  await page.hover('.book-wrapper');
  await page.waitForSelector('.book-cover--open');
}

// Signs in through the book on the sign-in screen.
export async function signInThroughBook(page, name, password = 'secret-123') {
  await openBook(page);
  await page.fill('.auth-form input[type=text]', name);
  await page.fill('.auth-form input[type=password]', password);
  await page.click('.auth-btn');
  // A safety net only: the password hash alone takes seconds on a loaded machine.
  await page.waitForSelector(SIGNED_IN, { timeout: 60000 });
}

// Loads the interface (handed `anonKey` when given, else what the server hands over; alerts
// collected in window.__alerts; the welcome dialog hidden unless `welcome`; 1280x800 with
// `viewport`) and signs in as `username`.
export async function signIn(page, url, anonKey, username, { viewport = false, welcome = false } = {}) {
  await page.addInitScript(({ key, hideWelcome }) => {
    if (key) window.__MIRELO_BACKEND__ = { anonKey: key };
    window.__alerts = [];
    window.alert = (m) => window.__alerts.push(String(m));
    if (hideWelcome) localStorage.setItem('hideWelcomeModal', 'true');
  }, { key: anonKey, hideWelcome: !welcome });
  if (viewport) await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(url + '/');
  await signInThroughBook(page, username);
}

export async function signOut(page) {
  await page.click('.nav-signout-root');
  await page.waitForSelector('.book-wrapper', { timeout: 15000 });
}

// Fills and sends the book's sign-up form; what follows is the caller's to wait for.
export async function submitSignUp(page, { name, email, password }) {
  await openBook(page);
  await page.click('.auth-toggle-link');
  await page.fill('input[placeholder=username]', name);
  await page.fill('.auth-form input[type=email]', email);
  const passwords = await page.$$('.auth-form input[type=password]');
  await passwords[0].fill(password);
  await passwords[1].fill(password);
  await page.check('.auth-legal-check');
  await page.click('.auth-btn');
}

// Signs up `name` (name@example.com, "secret-123") through the book and waits to be signed in.
export async function signUp(page, name) {
  await submitSignUp(page, { name, email: `${name}@example.com`, password: 'secret-123' });
  await page.waitForSelector(SIGNED_IN, { timeout: 15000 });
}

// A REST call from the page, as the signed-in writer, to the server the page was handed.
export async function rest(page, method, path, body) {
  return page.evaluate(async ({ method, path, body }) => {
    const handed = window.__MIRELO_SERVED_BACKEND__ || window.__MIRELO_BACKEND__ || {};
    const base = handed.url || location.origin;
    const session = JSON.parse(localStorage.getItem('mirelo-auth-token'));
    const answer = await fetch(base + path, {
      method,
      headers: { apikey: handed.anonKey || '', Authorization: 'Bearer ' + session.access_token,
                 'Content-Type': 'application/json', Prefer: 'return=representation' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: answer.status, rows: await answer.json().catch(() => null), userId: session.user.id };
  }, { method, path, body });
}

// Sends the page's debounced writes now (the flush the desktop host asks for before closing)
// and waits until they and every request in flight are answered: what the page was going to
// write is in the rows afterwards, with no waiting for a debounce to run out.
export async function flushWrites(page) {
  await page.evaluate(() => window.__MIRELO_FLUSH__());
}

// Makes a project over REST and reloads, so the dashboard shows it.
export async function createProject(page, title) {
  const me = await rest(page, 'GET', '/rest/v1/projects?select=id&limit=1');
  const made = await rest(page, 'POST', '/rest/v1/projects', { title, user_id: me.userId });
  if (made.status >= 300 || !made.rows || !made.rows[0]) throw new Error(`project not made: ${JSON.stringify(made)}`);
  await page.reload();
  return title;
}

// Opens a project from the dashboard's carousel, then the tab labelled `tabLabel`.
export async function openProjectFromDashboard(page, title, tabLabel) {
  await page.waitForSelector(SIGNED_IN, { timeout: 20000 });
  // The carousel's keys: the project is the slide after "create"; Enter opens the active one.
  await page.waitForSelector(`.dashboard-project-card:has-text("${title}")`, { timeout: 15000 });
  for (let i = 0; i < 5 && !(await page.$('.project-workspace-root')); i++) {
    await page.focus('.dashboard-carousel');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.project-workspace-root', { timeout: 2000 }).catch(() => {});
  }
  await page.waitForSelector('.project-workspace-root', { timeout: 5000 });
  await page.click(`.nav-menu-container button[aria-label="${tabLabel}"]`);
}

// Goes to a path inside the page, as its own links do (a reload of a project path would go
// back to "/").
export async function visit(page, path) {
  await page.evaluate((p) => { history.pushState({}, '', p); dispatchEvent(new PopStateEvent('popstate')); }, path);
}

// Opens a project by its path and waits for `ready` on its page.
export async function visitProject(page, projectId, ready = '.project-workspace-root') {
  await visit(page, `/project/${projectId}`);
  await page.waitForSelector(ready, { timeout: 15000 });
}

// Reloads a signed-in page and waits until the session is back.
export async function reloadSignedIn(page) {
  await page.reload();
  await page.waitForSelector(SIGNED_IN, { timeout: 15000 });
}

export async function openSettings(page, label = 'Settings') {
  await page.click(`.nav-menu-container button:has(.nav-text:text-is("${label}"))`);
  await page.waitForSelector('.settings-modal-panel');
}

export async function closeSettings(page) {
  await page.click('.settings-modal-close');
  await page.waitForSelector('.settings-modal-panel', { state: 'detached' });
}

export async function settingsSection(page, code) {
  await page.click(`.settings-modal-nav-item[data-section="${code}"]`);
  await page.waitForSelector(`.settings-modal-nav-item[data-section="${code}"][aria-current="page"]`);
}

// The chapter editor's active chapter, in its list and on its page.
export async function waitActiveChapter(page, title) {
  await page.waitForSelector(`.editor-chapter-row--active .editor-chapter-title:text-is("${title}")`, { timeout: 10000 });
  await page.waitForSelector(`.editor-page-title:text-is("${title}")`, { timeout: 10000 });
}
