// The wiki in Chromium against mirelo-server: an owner's character with its portrait, a
// location's cover, untitled free notes in both languages, a viewer and an editor of a shared
// project, and two projects that never show each other's entries.
import { randomUUID } from 'node:crypto';
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject, reloadSignedIn } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));
// Two different 1x1 pictures, so a replaced cover is another file.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

// Into a project, as a link inside the interface would go, and onto its wiki tab.
async function openWiki(page, projectId, wikiLabel = 'Wiki') {
  await visitProject(page, projectId);
  if (!(await page.$('.wiki-view-root'))) await page.click(`button[aria-label="${wikiLabel}"]`);
  await page.waitForSelector('.wiki-view-root', { timeout: 15000 });
}

async function reloadIntoWiki(page, projectId, wikiLabel) {
  await reloadSignedIn(page);
  await openWiki(page, projectId, wikiLabel);
}

const rows = (page) => page.$$eval('.wiki-list-row-title', (els) => els.map((e) => e.textContent));
async function waitRows(page, expected, what) {
  try {
    await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('.wiki-list-row-title')].map((e) => e.textContent)) === want,
      JSON.stringify(expected), { timeout: 10000 });
  } catch { expectEqual(await rows(page), expected, what); }
}
async function section(page, label) { await page.click(`.wiki-rail-btn[aria-label="${label}"]`); }
async function selectRow(page, title) {
  await page.click(`.wiki-list-row:has(.wiki-list-row-title:text-is("${title}"))`);
  await page.waitForSelector('.wiki-list-row--active');
}
async function save(page) {
  await page.click('.wiki-btn-save');
  await page.waitForSelector('.wiki-btn-save', { state: 'detached', timeout: 15000 });
}
const status = async (address) => (await fetch(address)).status;

await run('wiki', async () => {
  const { server, anonKey, api, signUp } = await serveApp(args);
  const browsers = [];
  try {
    const owner = await signUp('owner_wiki');
    const [projectA] = await api('POST', '/rest/v1/projects', { title: 'Book A', user_id: owner.user.id }, owner.access_token);
    const [projectB] = await api('POST', '/rest/v1/projects', { title: 'Book B', user_id: owner.user.id }, owner.access_token);

    const ownerBrowser = await launch();
    browsers.push(ownerBrowser);
    const page = await ownerBrowser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await signIn(page, server.url, anonKey, 'owner_wiki');
    await openWiki(page, projectA.id);

    // --- characters: create with a portrait, reload, search, edit in place, delete.
    expectEqual(await page.getAttribute('.wiki-rail-btn--active', 'aria-label'), 'Characters', 'open section');
    for (const [name, role] of [['Ana', 'Heroine'], ['Bruno', 'Rival']]) {
      await page.click('.wiki-add-btn');
      await page.fill('input[placeholder="Character name"]', name);
      await page.fill('input[placeholder="Role"]', role);
      if (name === 'Ana') await page.setInputFiles('#wiki-file-personajes', { name: 'face', mimeType: 'image/png', buffer: PNG });
      await save(page);
    }
    await waitRows(page, ['Ana', 'Bruno'], 'characters after saving');
    await reloadIntoWiki(page, projectA.id);
    await waitRows(page, ['Ana', 'Bruno'], 'characters after a reload');
    await selectRow(page, 'Ana');
    // The address as the browser loads it: shown relative to the server the page came from.
    const portrait = await page.$eval('.wiki-avatar-img', (img) => img.src);
    if (!portrait.startsWith(server.url + '/storage/v1/object/public/wiki_assets/characters/' + projectA.id + '/') || !portrait.endsWith('.png'))
      throw new Error('portrait address ' + portrait);
    expectEqual(await status(portrait), 200, 'portrait answer');
    await page.fill('.wiki-search-input', '  ANA ');
    await waitRows(page, ['Ana'], 'search');
    await page.fill('.wiki-search-input', 'zzz');
    await page.waitForSelector('.wiki-list-empty');
    await page.fill('.wiki-search-input', '');
    await page.click('.wiki-btn-edit');
    await page.fill('input[placeholder="Role"]', 'Queen');
    await save(page);
    await waitRows(page, ['Ana', 'Bruno'], 'an edit keeps its place');
    expectEqual(await page.textContent('.wiki-list-row--active .wiki-list-row-sub'), 'Queen', 'edited role');
    await page.click('.wiki-btn-delete');
    await page.click('.confirm-modal-btn-ok');
    await waitRows(page, ['Bruno'], 'after deleting');
    await reloadIntoWiki(page, projectA.id);
    await waitRows(page, ['Bruno'], 'deleted after a reload');
    // The portrait's removal is sent once the row is gone, without waiting for its answer.
    await until('the portrait removed', async () => (await status(portrait)) === 404, 10000).catch(() => {});
    expectEqual(await status(portrait), 404, 'deleted portrait');

    // --- a location's cover survives a reload; replacing it removes the old file.
    await section(page, 'Locations');
    await page.click('.wiki-add-btn');
    await page.fill('input[placeholder="Place name"]', 'Harbour');
    await page.setInputFiles('#wiki-file-localizaciones', { name: 'cover.png', mimeType: 'image/png', buffer: PNG });
    await save(page);
    const cover = await page.$eval('.wiki-cover-img', (img) => img.src);
    await reloadIntoWiki(page, projectA.id);
    await section(page, 'Locations');
    await selectRow(page, 'Harbour');
    expectEqual(await page.$eval('.wiki-cover-img', (img) => img.src), cover, 'cover after a reload');
    await page.click('.wiki-btn-edit');
    await page.setInputFiles('#wiki-file-localizaciones', { name: 'cover.gif', mimeType: 'image/gif', buffer: GIF });
    await save(page);
    const replaced = await page.$eval('.wiki-cover-img', (img) => img.src);
    if (replaced === cover || !replaced.endsWith('.gif')) throw new Error('replaced cover ' + replaced);
    expectEqual(await status(replaced), 200, 'new cover');
    expectEqual(await status(cover), 404, 'old cover');

    // --- free notes with a blank title, in English and in Spanish.
    const noteTitles = async () => (await api('GET', `/rest/v1/wiki_free_notes?select=title&project_id=eq.${projectA.id}&order=created_at.asc`, undefined, owner.access_token)).map((r) => r.title);
    await section(page, 'Free notes');
    await page.click('.wiki-add-btn');
    await page.fill('textarea[placeholder="Write here…"]', 'a loose idea');
    await save(page);
    await waitRows(page, ['Untitled'], 'untitled note');
    expectEqual(await noteTitles(), ['Untitled'], 'stored title');
    await page.evaluate(() => localStorage.setItem('mirelo_language', 'es'));
    await reloadIntoWiki(page, projectA.id);
    await section(page, 'Notas libres');
    await page.click('.wiki-add-btn');
    await page.fill('textarea[placeholder="Escribe aquí…"]', 'otra idea');
    await save(page);
    await waitRows(page, ['Sin título', 'Untitled'], 'newest first, in Spanish');
    expectEqual(await noteTitles(), ['Untitled', 'Sin título'], 'stored titles');
    await page.evaluate(() => localStorage.setItem('mirelo_language', 'en'));

    // --- two projects, each with its own entries, also when switching quickly.
    for (const [project, name] of [[projectA, 'Of A'], [projectB, 'Of B']])
      await api('POST', '/rest/v1/wiki_factions', { id: randomUUID(), project_id: project.id, user_id: owner.user.id, name }, owner.access_token);
    await reloadIntoWiki(page, projectA.id);
    await section(page, 'Groups / Factions');
    await waitRows(page, ['Of A'], 'factions of A');
    await page.evaluate(([a, b]) => {
      for (const id of [b, a, b, a, b]) { history.pushState({}, '', `/project/${id}`); dispatchEvent(new PopStateEvent('popstate')); }
    }, [projectA.id, projectB.id]);
    await page.waitForSelector('.wiki-view-root');
    await section(page, 'Groups / Factions');
    await waitRows(page, ['Of B'], 'factions of B after quick switches');
    await page.waitForTimeout(500);
    expectEqual(await rows(page), ['Of B'], 'factions of B stay');

    // --- a viewer reads; an editor's save makes the editor the row's user.
    const viewer = await signUp('viewer_wiki');
    const editor = await signUp('editor_wiki');
    for (const [member, role] of [[viewer, 'viewer'], [editor, 'editor']]) {
      const [friendship] = await api('POST', '/rest/v1/friendships', { requester_id: owner.user.id, addressee_id: member.user.id, status: 'pending' }, owner.access_token);
      await api('PATCH', `/rest/v1/friendships?id=eq.${friendship.id}`, { status: 'accepted' }, member.access_token);
      await api('POST', '/rest/v1/project_members', { project_id: projectA.id, user_id: member.user.id, role }, owner.access_token);
    }
    const viewerBrowser = await launch();
    browsers.push(viewerBrowser);
    const viewerPage = await viewerBrowser.context.newPage();
    viewerPage.on('pageerror', (e) => errors.push(String(e)));
    await signIn(viewerPage, server.url, anonKey, 'viewer_wiki');
    await openWiki(viewerPage, projectA.id);
    await waitRows(viewerPage, ['Bruno'], 'viewer list');
    await viewerPage.fill('.wiki-search-input', 'bru');
    await waitRows(viewerPage, ['Bruno'], 'viewer search');
    await selectRow(viewerPage, 'Bruno');
    await viewerPage.waitForSelector('.wiki-entry-name:text-is("Bruno")');
    for (const sel of ['.wiki-add-btn', '.wiki-btn-edit', '.wiki-btn-delete', '.wiki-btn-save'])
      expectEqual(await viewerPage.$(sel), null, 'viewer sees no ' + sel);

    const editorBrowser = await launch();
    browsers.push(editorBrowser);
    const editorPage = await editorBrowser.context.newPage();
    editorPage.on('pageerror', (e) => errors.push(String(e)));
    await signIn(editorPage, server.url, anonKey, 'editor_wiki');
    await openWiki(editorPage, projectA.id);
    await waitRows(editorPage, ['Bruno'], 'editor list');
    await selectRow(editorPage, 'Bruno');
    await editorPage.click('.wiki-btn-edit');
    await editorPage.fill('input[placeholder="Role"]', 'Ally');
    await save(editorPage);
    const [row] = await api('GET', `/rest/v1/wiki_characters?select=user_id,role&project_id=eq.${projectA.id}`, undefined, owner.access_token);
    expectEqual([row.user_id, row.role], [editor.user.id, 'Ally'], "the editor's save");

    expectEqual(await page.evaluate(() => window.__alerts), [], 'alerts');
    expectEqual(errors, [], 'page errors');
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
});
