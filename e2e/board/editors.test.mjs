// Two editors on one board in Chromium against mirelo-server: opening a project's new board at
// the same moment leaves one record; an idle board left by one editor keeps what the other saved.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { parseArgs, serve, launch, run, expectEqual } from '../harness.mjs';

const args = parseArgs(process.argv.slice(2));

async function call(url, anonKey, method, path, body, token) {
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

async function signIn(page, url, anonKey, username) {
  await page.addInitScript((key) => {
    window.__MIRELO_BACKEND__ = { anonKey: key };
    localStorage.setItem('hideWelcomeModal', 'true');
  }, anonKey);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(url + '/');
  await page.waitForSelector('.book-wrapper', { timeout: 20000 });
  await page.hover('.book-wrapper');
  await page.waitForSelector('.book-cover--open');
  await page.fill('.auth-form input[type=text]', username);
  await page.fill('.auth-form input[type=password]', 'secret-123');
  await page.click('.auth-btn');
  await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });
}

async function openProject(page, projectId) {
  await page.evaluate((id) => { history.pushState({}, '', `/project/${id}`); dispatchEvent(new PopStateEvent('popstate')); }, projectId);
  await page.waitForSelector('.project-workspace-root', { timeout: 15000 });
}

async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out: ' + what + ' (last ' + JSON.stringify(last) + ')');
}

await run('board editors', async () => {
  process.env.MIRELO_JWT_SECRET = randomBytes(32).toString('hex');
  const anonKey = execFileSync(args.server, ['anon-key'], { encoding: 'utf8' }).trim();
  const server = await serve(args.dist, args.server, { required: true });
  const browsers = [];
  try {
    const api = (method, path, body, token) => call(server.url, anonKey, method, path, body, token);
    const signUp = (name) => api('POST', '/auth/v1/signup', { email: `${name}@example.com`, password: 'secret-123', data: { username: name } });
    const owner = await signUp('owner_boards');
    const editor = await signUp('editor_boards');
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Shared', user_id: owner.user.id }, owner.access_token);
    const [friendship] = await api('POST', '/rest/v1/friendships', { requester_id: owner.user.id, addressee_id: editor.user.id, status: 'pending' }, owner.access_token);
    await api('PATCH', `/rest/v1/friendships?id=eq.${friendship.id}`, { status: 'accepted' }, editor.access_token);
    await api('POST', '/rest/v1/project_members', { project_id: project.id, user_id: editor.user.id, role: 'editor' }, owner.access_token);
    const rows = () => api('GET', `/rest/v1/blueprint_canvas?project_id=eq.${project.id}`, undefined, owner.access_token);

    const pages = [];
    const errors = [];
    for (const name of ['owner_boards', 'editor_boards']) {
      const browser = await launch();
      browsers.push(browser);
      const page = await browser.context.newPage();
      page.on('pageerror', (e) => errors.push(String(e)));
      await signIn(page, server.url, anonKey, name);
      await openProject(page, project.id);
      pages.push(page);
    }
    const [ownerPage, editorPage] = pages;

    // --- both open the new board at once: one record, both boards working on it.
    await Promise.all(pages.map((p) => p.click('button[aria-label="Blueprint"]')));
    await Promise.all(pages.map((p) => p.waitForSelector('.blueprint-view-canvas .graph-canvas', { timeout: 15000 })));
    expectEqual((await rows()).length, 1, 'records after two first opens');
    expectEqual(await ownerPage.$('.blueprint-view-error'), null, 'no error on the owner\'s board');

    // --- the editor adds a note; the owner's idle board, left, does not write over it.
    const pane = await editorPage.locator('.blueprint-view-canvas .graph-canvas').boundingBox();
    await editorPage.mouse.click(pane.x + pane.width / 2, pane.y + pane.height / 2, { button: 'right' });
    await editorPage.click('.blueprint-context-menu-item:has-text("Add note")');
    await editorPage.fill('.mirelo-postit-title', 'From the editor');
    await until('the editor\'s note in the row', async () => (await rows())[0].nodes.some((n) => n.data?.title === 'From the editor'));
    const saved = (await rows())[0];
    await ownerPage.click('button[aria-label="Canvas"]');
    await ownerPage.waitForSelector('.blueprint-view-canvas', { state: 'detached' });
    await new Promise((r) => setTimeout(r, 2500));
    const after = (await rows())[0];
    expectEqual(after.updated_at, saved.updated_at, 'the row after the owner left an idle board');
    expectEqual(after.nodes.length, 1, 'nodes after the owner left');
    expectEqual(errors, [], 'page errors');
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
});
