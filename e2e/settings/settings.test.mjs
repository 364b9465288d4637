// The settings dialog and the welcome dialog in Chromium against the real server, on the product
// interface: the greeting and "Don't show again", sections per role, language and theme kept
// across reloads, the dragged header staying reachable, the daily goal and live words today,
// avatars (shown, in the profile row, one file kept, SVG refused), a password change, and a
// contact message with its attachment.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { parseArgs, serve, launch, run, expectEqual, until } from '../harness.mjs';
import {
  signUp, rest, openSettings, closeSettings, settingsSection as section, visit, visitProject, signOut,
  signInThroughBook as signIn,
} from '../app.mjs';

const args = parseArgs(process.argv.slice(2));
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201e2b3a53a0000000049454e44ae426082', 'hex');

const sidebar = (page) => page.$$eval('.settings-modal-nav-item', (els) => els.map((e) => e.dataset.section));
const current = (page) => page.$eval('.settings-modal-nav-item[aria-current="page"]', (e) => e.dataset.section);

async function waitSidebar(page, expected, what) {
  try {
    await page.waitForFunction((e) => JSON.stringify([...document.querySelectorAll('.settings-modal-nav-item')]
      .map((n) => n.dataset.section)) === e, JSON.stringify(expected), { timeout: 8000 });
  } catch {
    expectEqual(await sidebar(page), expected, what);
  }
}
// The session is restored and its start-up answers are in before the next step.
async function reload(page) {
  await page.reload();
  await page.waitForSelector('.app-authenticated-shell', { timeout: 20000 });
  await page.waitForLoadState('networkidle');
}
// Inside the single-page interface, as a link would.
async function openProjectById(page, id) {
  await page.waitForSelector('.app-authenticated-shell', { timeout: 20000 });
  await visitProject(page, id);
}
const SIX = ['temas', 'preferencias', 'roadmap', 'usuario', 'social', 'contacto'];

await run('settings', async () => {
  const server = await serve(args.dist, args.server, { required: true });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('dialog', (d) => d.accept().catch(() => {}));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(server.url + '/');

    // --- a second writer, to share projects with later
    await signUp(page, 'set_b');
    const bId = (await rest(page, 'GET', '/rest/v1/projects?select=id&limit=1')).userId;
    await page.waitForSelector('#welcome-modal-title');
    await page.click('.welcome-modal-btn-secondary');
    await signOut(page);

    // --- the welcome greets by name; "Don't show again" is kept
    await signUp(page, 'set_a');
    await page.waitForSelector('#welcome-modal-title');
    expectEqual(await page.textContent('#welcome-modal-title'), 'Welcome back, set_a!', 'greeting');
    await page.click('.welcome-modal-btn-primary');
    await page.waitForSelector('#welcome-modal-title', { state: 'detached' });

    // --- from "/": six sections, General first; Spanish stays after a reload
    await openSettings(page);
    expectEqual(await sidebar(page), SIX, 'sections without a project');
    expectEqual(await current(page), 'preferencias', 'first section without a project');
    await page.selectOption('#mirelo-language-select', 'es');
    await page.waitForFunction(() => document.querySelector('.settings-modal-title').textContent === 'Ajustes del proyecto');
    await reload(page);
    await openSettings(page, 'Ajustes');
    expectEqual(await page.textContent('.settings-modal-title'), 'Ajustes del proyecto', 'Spanish after a reload');
    await page.selectOption('#mirelo-language-select', 'en');
    await page.waitForFunction(() => document.querySelector('.settings-modal-title').textContent === 'Project Settings');

    // --- Coral: root marks and the dialog, kept after a reload
    await section(page, 'temas');
    await page.click('[data-theme-card="coral"]');
    // The root's mark is set at once; the dialog takes the theme at its next render.
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'coral' &&
      document.querySelector('.settings-modal-panel')?.dataset.mireloTheme === 'coral', null, { timeout: 5000 })
      .catch(() => {});
    expectEqual(await page.getAttribute('.settings-modal-panel', 'data-mirelo-theme'), 'coral', 'panel theme');
    await reload(page);
    await page.waitForSelector('.app-authenticated-shell');
    expectEqual(await page.evaluate(() => document.documentElement.dataset.theme), 'coral', 'theme after a reload');
    await openSettings(page);
    expectEqual(await page.getAttribute('.settings-modal-panel', 'data-mirelo-theme'), 'coral', 'panel theme after a reload');
    await section(page, 'temas');
    await page.click('[data-theme-card="light"]');
    await page.waitForFunction(() => document.documentElement.dataset.theme !== 'coral' &&
      document.querySelector('.settings-modal-panel')?.dataset.mireloTheme !== 'coral');

    // --- the header dragged far past each edge stays reachable; x closes
    const header = page.locator('.settings-modal-header');
    for (const [dx, dy] of [[-5000, 0], [5000, 0], [0, -5000], [0, 5000]]) {
      await header.waitFor({ state: 'visible', timeout: 5000 });
      const box = await header.boundingBox();
      const x = Math.max(box.x, 0) + 10, y = box.y + box.height / 2;  // clear of the close button
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx / 2, y + dy / 2);
      await page.mouse.move(x + dx, y + dy);
      await page.mouse.up();
      // The release's place is drawn on the next frame.
      await page.waitForFunction(() => {
        const r = document.querySelector('.settings-modal-header')?.getBoundingClientRect();
        return r && r.y >= 0 && r.y + r.height <= 800 && Math.min(r.x + r.width, 1280) - Math.max(r.x, 0) >= 119;
      }, null, { timeout: 5000 }).catch(() => {});
      const after = await page.locator('.settings-modal-header').boundingBox();
      const visibleWidth = Math.min(after.x + after.width, 1280) - Math.max(after.x, 0);
      if (after.y < 0 || after.y + after.height > 800 || visibleWidth < 119)
        throw new Error(`header out of reach after (${dx}, ${dy}): ${JSON.stringify(after)}`);
    }
    // Grabbed by its visible part, it comes back to the middle, where x is at hand.
    const last = await page.locator('.settings-modal-header').boundingBox();
    await page.mouse.move(Math.max(last.x, 0) + 10, last.y + 10);
    await page.mouse.down();
    await page.mouse.move(300, 100);
    await page.mouse.up();
    await closeSettings(page);

    // --- two projects: B is a viewer of the first and an editor of the second
    const me = await rest(page, 'GET', '/rest/v1/projects?select=id&limit=1');
    const p1 = (await rest(page, 'POST', '/rest/v1/projects', { title: 'Settings one', user_id: me.userId })).rows[0].id;
    const p2 = (await rest(page, 'POST', '/rest/v1/projects', { title: 'Settings two', user_id: me.userId })).rows[0].id;
    // Only friends are invited: A asks now, B accepts later.
    const asked = await rest(page, 'POST', '/rest/v1/friendships', { requester_id: me.userId, addressee_id: bId, status: 'pending' });
    if (asked.status >= 300) throw new Error(`friend request refused: ${JSON.stringify(asked)}`);
    await reload(page);

    // --- the owner: Manuscript, Statistics and Collaborators; a goal of 1,234 kept
    await openProjectById(page, p1);
    await openSettings(page);
    await waitSidebar(page, ['exportar', 'temas', 'preferencias', 'roadmap', 'stats', 'colaboradores', 'usuario', 'social', 'contacto'], 'owner sections');
    expectEqual(await current(page), 'exportar', 'owner starts on the manuscript');
    await section(page, 'stats');
    await page.click('.settings-stats button:has-text("Edit")');
    await page.fill('.settings-stats input[type=number]', '1234');
    await page.click('.settings-stats button:has-text("Save goals")');
    await page.waitForFunction(() => document.querySelector('.settings-progress-ratio').textContent === '0 / 1,234 words');
    await reload(page);
    await openProjectById(page, p1);
    await openSettings(page);
    await section(page, 'stats');
    // The section draws before the project's stored goal arrives.
    await page.waitForFunction(() => document.querySelector('.settings-progress-ratio')?.textContent === '0 / 1,234 words',
                               null, { timeout: 10000 }).catch(() => {});
    expectEqual(await page.textContent('.settings-progress-ratio'), '0 / 1,234 words', 'goal after a reload');
    // A writing increment recorded while the section shows moves it at once.
    const today = await page.evaluate(() => {
      const d = new Date();
      const key = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
      localStorage.setItem('mirelo_writing_history', JSON.stringify({ [key]: 1000 }));
      window.dispatchEvent(new Event('mirelo_stats_updated'));
      return key;
    });
    await page.waitForFunction(() => document.querySelector('.settings-stat-number').textContent === '1,000');
    await page.waitForFunction((day) => document.querySelector(`.settings-calendar-cell[data-day="${day}"]`)?.title === '1,000 words',
                               today, { timeout: 5000 }).catch(() => {});
    expectEqual(await page.getAttribute(`.settings-calendar-cell[data-day="${today}"]`, 'title'), '1,000 words', "today's cell");
    expectEqual(await page.$eval(`.settings-calendar-cell[data-day="${today}"]`, (e) => e.style.background), 'rgb(250, 204, 21)', "today's tone");

    // --- avatars: shown and in the profile row; one file after a second one; SVG refused
    await section(page, 'usuario');
    const folder = async () => {
      const listed = await page.evaluate(async (uid) => {
        const handed = window.__MIRELO_SERVED_BACKEND__ || {};
        const session = JSON.parse(localStorage.getItem('mirelo-auth-token'));
        const r = await fetch((handed.url || location.origin) + '/storage/v1/object/list/avatars', {
          method: 'POST', headers: { apikey: handed.anonKey || '', Authorization: 'Bearer ' + session.access_token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ prefix: uid, limit: 100, offset: 0, sortBy: { column: 'name', order: 'asc' } }) });
        return r.json();
      }, me.userId);
      return listed.filter((e) => e.id).map((e) => e.name);
    };
    for (const round of [1, 2]) {
      await page.waitForSelector('#settings-user-avatar-input:not([disabled])', { state: 'attached' });
      await page.setInputFiles('#settings-user-avatar-input', { name: `me${round}.png`, mimeType: 'image/png', buffer: PNG });
      await page.waitForFunction((r) => {
        const img = document.querySelector('.settings-avatar-img');
        return img && img.src.includes('/avatars/') && !document.querySelector('.settings-avatar-busy') && (r === 1 || img.dataset.seen !== img.src);
      }, round, { timeout: 15000 });
      await page.$eval('.settings-avatar-img', (img) => { img.dataset.seen = img.src; });
      const src = await page.getAttribute('.settings-avatar-img', 'src');
      const profileRow = () => rest(page, 'GET', `/rest/v1/profiles?select=avatar_url&id=eq.${me.userId}`);
      // The picture may show before the profile row's write has answered.
      await until('the profile row', async () => (await profileRow()).rows[0]?.avatar_url === src, 10000).catch(() => {});
      const row = await profileRow();
      expectEqual(row.rows[0].avatar_url, src, `profile row after avatar ${round}`);
      await page.waitForFunction(() => !document.querySelector('.settings-avatar-busy'));
    }
    // The earlier file is removed after the new one is shown.
    await until('one file in the avatar folder', async () => (await folder()).length === 1, 10000).catch(() => {});
    expectEqual((await folder()).length, 1, 'avatar folder after two uploads');
    await page.setInputFiles('#settings-user-avatar-input', { name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>') });
    await page.waitForSelector('.settings-feedback--error:has-text("Please choose a valid image file.")');
    expectEqual((await folder()).length, 1, 'nothing stored for an SVG');

    // --- a contact message with its attachment, then one too large
    await section(page, 'contacto');
    await page.fill('#settings-contact-subject', 'Export question');
    await page.fill('#settings-contact-body', 'How do I export?');
    const attachment = Buffer.from('attachment bytes \u0001 ok');
    await page.waitForSelector('#settings-contact-file:not([disabled])', { state: 'attached' });
    await page.setInputFiles('#settings-contact-file', { name: 'notes/v1.txt', mimeType: 'text/plain', buffer: attachment });
    await page.click('.settings-contact button[type=submit]');
    await page.waitForSelector('.settings-toast:has-text("Your message was sent successfully.")', { timeout: 15000 });
    const tickets = await rest(page, 'GET', '/rest/v1/support_tickets?select=subject,message,attachment_url');
    expectEqual(tickets.rows.length, 1, 'one ticket');
    expectEqual([tickets.rows[0].subject, tickets.rows[0].message], ['Export question', 'How do I export?'], 'ticket texts');
    const stored = await page.evaluate(async (url) => Array.from(new Uint8Array(await (await fetch(url)).arrayBuffer())),
      tickets.rows[0].attachment_url);
    expectEqual(Buffer.from(stored).toString(), attachment.toString(), 'attachment bytes');
    await page.fill('#settings-contact-subject', 'Big');
    await page.fill('#settings-contact-body', 'Too big');
    // From a file on disk: the browser reads it itself instead of taking 11 MB through the
    // protocol and the page's script, which a loaded machine needs far longer for.
    const big = join(mkdtempSync(join(tmpdir(), 'mirelo-settings-')), 'big.bin');
    writeFileSync(big, Buffer.alloc(11 * 1024 * 1024, 1));
    await page.waitForSelector('#settings-contact-file:not([disabled])', { state: 'attached' });
    await page.setInputFiles('#settings-contact-file', big);
    rmSync(dirname(big), { recursive: true, force: true });
    await page.click('.settings-contact button[type=submit]');
    await page.waitForSelector('.settings-toast:has-text("The attachment must be 10 MB or smaller.")');
    expectEqual((await rest(page, 'GET', '/rest/v1/support_tickets?select=id')).rows.length, 1, 'nothing sent for 11 MB');
    expectEqual(await page.inputValue('#settings-contact-subject'), 'Big', 'typed subject kept');

    // --- a changed password signs in after sign-out; no greeting any more
    await section(page, 'usuario');
    await page.click('.settings-account button:has-text("Change password")');
    await page.fill('input[placeholder="New password"]', 'brand-new-9');
    await page.fill('input[placeholder="Confirm password"]', 'brand-new-9');
    await page.click('.settings-account button:has-text("Save")');
    await page.waitForSelector('.settings-feedback--success:has-text("Password updated successfully.")', { timeout: 15000 });
    await page.click('.settings-account button:has-text("Sign out")');
    await page.waitForSelector('.book-wrapper', { timeout: 15000 });
    await signIn(page, 'set_a', 'brand-new-9');
    await page.waitForTimeout(300);
    expectEqual(await page.$('#welcome-modal-title'), null, 'no greeting after "Don\'t show again"');
    await signOut(page);

    // B accepts the friend request; A shares the projects with B.
    await signIn(page, 'set_b', 'secret-123');
    await page.waitForLoadState('networkidle');
    const accepted = await rest(page, 'PATCH', `/rest/v1/friendships?requester_id=eq.${me.userId}&addressee_id=eq.${bId}`, { status: 'accepted' });
    if (accepted.status >= 300 || !accepted.rows.length) throw new Error(`not accepted: ${JSON.stringify(accepted)}`);
    await signOut(page);
    await signIn(page, 'set_a', 'brand-new-9');
    for (const [project, role] of [[p1, 'viewer'], [p2, 'editor']]) {
      const made = await rest(page, 'POST', '/rest/v1/project_members', { project_id: project, user_id: bId, role });
      if (made.status >= 300) throw new Error(`member not added: ${JSON.stringify(made)}`);
    }
    await signOut(page);

    // --- the viewer: six sections, Themes first, no menu-visibility card; the editor: no Collaborators
    await signIn(page, 'set_b', 'secret-123');
    await openProjectById(page, p1);
    await page.waitForSelector('.app-topbar-reader-badge', { timeout: 10000 });
    await openSettings(page);
    expectEqual(await sidebar(page), SIX, 'viewer sections');
    expectEqual(await current(page), 'temas', 'viewer starts on themes');
    await section(page, 'preferencias');
    expectEqual(await page.$('#mirelo-menu-title'), null, 'viewer has no menu-visibility card');
    await closeSettings(page);
    await visit(page, '/');
    await openProjectById(page, p2);
    await page.waitForSelector('.app-topbar-editor-badge', { timeout: 10000 });
    await openSettings(page);
    await page.waitForTimeout(500);  // the ownership check has answered by now
    expectEqual(await sidebar(page), ['exportar', 'temas', 'preferencias', 'roadmap', 'stats', 'usuario', 'social', 'contacto'], 'editor sections');

    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  } finally {
    await browser.close();
    server.close();
  }
});
