// Friends and collaborators in Chromium against mirelo-server, two writers in two contexts:
// a request found by part of the user name, the other side's menu mark without a reload, the
// accepted friendship listed on both sides with live presence (gone when a context closes), and
// a project shared from the Collaborators section: reader, then editor, then removed.
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signInThroughBook, openSettings, closeSettings, settingsSection as section, visit } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

async function openPage(browser, url, errors) {
  const page = await browser.context.newPage();
  await page.addInitScript(() => localStorage.setItem('hideWelcomeModal', 'true'));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(url + '/');
  return page;
}
// Inside the single-page interface, as a link would.
const friendDot = (name, state) => `.social-friends-list .social-friend-row:has-text("${name}") .social-presence-dot--${state}`;
const menuTabs = (page) => page.$$eval('.nav-item-group .nav-item', (els) => els.map((e) => e.getAttribute('aria-label')));

await run('social', async () => {
  const { server, api } = await serveApp(args);
  const browserA = await launch();
  let browserB = await launch();
  const errors = [];
  try {
    const ann = await api('POST', '/auth/v1/signup', { email: 'ann.soc@example.com', password: 'secret-123', data: { username: 'ann_social' } });
    const bea = await api('POST', '/auth/v1/signup', { email: 'bea.soc@example.com', password: 'secret-123', data: { username: 'beatrix_social' } });
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Shared saga', user_id: ann.user.id }, ann.access_token);
    const memberRole = async () => (await api('GET',
      `/rest/v1/project_members?select=role&project_id=eq.${project.id}&user_id=eq.${bea.user.id}`, undefined, ann.access_token))
      .map((r) => r.role);

    const a = await openPage(browserA, server.url, errors);
    const b = await openPage(browserB, server.url, errors);
    await signInThroughBook(a, 'ann_social');
    await signInThroughBook(b, 'beatrix_social');
    await b.waitForLoadState('networkidle');
    expectEqual(await b.$('.nav-friend-request-mark'), null, 'no mark before a request');

    // --- A finds B by part of the name and asks
    await openSettings(a);
    await section(a, 'social');
    await a.fill('.social-search input', 'trix_so');
    const row = a.locator('.social-result-row', { hasText: 'beatrix_social' });
    await row.waitFor({ timeout: 10000 });
    await row.locator('.social-add-btn').click();
    await a.waitForSelector('.social-result-row:has-text("beatrix_social") .social-add-btn:disabled:has-text("Sent")', { timeout: 10000 });

    // --- B's menu mark without a reload; B accepts in its Social section
    await b.waitForSelector('.nav-friend-request-mark', { timeout: 10000 });
    await openSettings(b);
    await section(b, 'social');
    await b.click('.social-pending-row:has-text("ann_social") .social-accept-btn');

    // --- both list each other as friends, online
    await b.waitForSelector(friendDot('ann_social', 'online'), { timeout: 10000 });
    await a.waitForSelector(friendDot('beatrix_social', 'online'), { timeout: 10000 });
    // The friends list and the pending list are fetched apart.
    await b.waitForSelector('.social-pending-row', { state: 'detached', timeout: 10000 }).catch(() => {});
    expectEqual(await b.$('.social-pending-row'), null, 'request gone after accepting');
    await closeSettings(b);
    await closeSettings(a);

    // --- A invites B as viewer from the Collaborators section
    await visit(a, '/project/' + project.id);
    await a.waitForSelector('.project-workspace-root', { timeout: 15000 });
    // The menu takes the owner's tabs once the project's role is known.
    await a.waitForFunction(() => document.querySelectorAll('.nav-item-group .nav-item').length > 3, null, { timeout: 10000 })
      .catch(() => {});
    const ownerTabs = await menuTabs(a);
    await openSettings(a);
    await section(a, 'colaboradores');
    await a.click('.collaborators-picker');
    await a.click('.collaborators-option:has-text("beatrix_social")');
    expectEqual(await a.inputValue('.collaborators-initial-role'), 'viewer', 'initial role');
    await a.click('.collaborators-invite');
    await a.waitForSelector('.collaborators-member:has-text("beatrix_social")', { timeout: 10000 });
    await until('the stored membership', async () => (await memberRole()).length > 0, 10000).catch(() => {});
    expectEqual(await memberRole(), ['viewer'], 'stored role after inviting');

    // --- B opens the project read-only: reader pill, short menu
    await visit(b, '/project/' + project.id);
    await b.waitForSelector('.app-topbar-reader-badge', { timeout: 10000 });
    await b.waitForFunction(() => JSON.stringify([...document.querySelectorAll('.nav-item-group .nav-item')]
      .map((e) => e.getAttribute('aria-label'))) === '["Canvas","Wiki","Blueprint"]', null, { timeout: 10000 }).catch(() => {});
    expectEqual(await menuTabs(b), ['Canvas', 'Wiki', 'Blueprint'], 'reader menu');
    if (ownerTabs.length <= 3) throw new Error(`owner menu not longer than the reader's: ${ownerTabs}`);
    expectEqual(await b.$('.app-topbar-editor-badge'), null, 'no editor pill for a reader');

    // --- A makes B editor; B's next opening shows the editor pill
    await a.selectOption('.collaborators-member:has-text("beatrix_social") .collaborators-role', 'editor');
    for (let i = 0; i < 50 && (await memberRole())[0] !== 'editor'; i++) await a.waitForTimeout(100);
    expectEqual(await memberRole(), ['editor'], 'stored role after the change');
    await visit(b, '/');
    await b.waitForSelector('.project-workspace-root', { state: 'detached' });
    await visit(b, '/project/' + project.id);
    await b.waitForSelector('.app-topbar-editor-badge', { timeout: 10000 });
    expectEqual(await b.$('.app-topbar-reader-badge'), null, 'no reader pill for an editor');

    // --- A removes B, who is sent back to "/" with the notice
    await a.click('.collaborators-member:has-text("beatrix_social") .collaborators-remove');
    await a.click('.confirm-modal-btn-ok');
    await a.waitForSelector('.collaborators-member', { state: 'detached', timeout: 10000 });
    await b.waitForFunction(() => location.pathname === '/', null, { timeout: 10000 });
    await b.waitForSelector('.removed-from-project-notice', { timeout: 10000 });
    expectEqual(await b.textContent('.removed-from-project-notice'), 'The owner has removed your access to this project.', 'notice');
    expectEqual(await memberRole(), [], 'membership gone');

    // --- B's context closes: its dot turns grey on A's side
    await section(a, 'social');
    await a.waitForSelector(friendDot('beatrix_social', 'online'), { timeout: 10000 });
    await browserB.close();
    browserB = null;
    await a.waitForSelector(friendDot('beatrix_social', 'offline'), { timeout: 15000 });

    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  } finally {
    await browserA.close();
    if (browserB) await browserB.close();
    server.close();
  }
});
