// The chapter editor in Chromium against mirelo-server: an owner's first chapter typed with a
// heading and bold, saved and kept over a reload; a switch right after typing that keeps both
// chapters; rename, status, delete; notes; a viewer who reads and writes nothing.
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject, reloadSignedIn, flushWrites, waitActiveChapter as waitActive } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

// Signed in with the welcome dialog shown: "Don't show again" on it, so it never covers the editor.
async function signInPastWelcome(page, url, anonKey, username) {
  await signIn(page, url, anonKey, username, { welcome: true });
  await page.waitForSelector('#welcome-modal-title', { timeout: 5000 }).catch(() => {});
  if (await page.$('#welcome-modal-title')) {
    await page.click('.welcome-modal-btn-primary');
    await page.waitForSelector('#welcome-modal-title', { state: 'detached' });
  }
}

const openProject = (page, projectId) => visitProject(page, projectId, '.editor-view-root');

async function reloadProject(page, projectId) {
  await reloadSignedIn(page);
  await openProject(page, projectId);
}

const activeTitle = (page) => page.$eval('.editor-chapter-row--active .editor-chapter-title', (e) => e.textContent);
await run('manuscript', async () => {
  const { server, anonKey, api, signUp } = await serveApp(args);
  const browsers = [];
  try {
    const owner = await signUp('owner_ms');
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Novel', user_id: owner.user.id }, owner.access_token);
    const chaptersOf = () => api('GET', `/rest/v1/chapters?project_id=eq.${project.id}&order=order_index.asc`, undefined, owner.access_token);

    const ownerBrowser = await launch();
    browsers.push(ownerBrowser);
    const page = await ownerBrowser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await signInPastWelcome(page, server.url, anonKey, 'owner_ms');
    await openProject(page, project.id);

    // --- a new project gets "Chapter 1"; a heading and bold are in the row after a second.
    await waitActive(page, 'Chapter 1');
    let rows = await chaptersOf();
    expectEqual(rows.map((r) => [r.title, r.order_index]), [['Chapter 1', 0]], 'first chapter');
    await page.click('.editor-page .editor-richtext');
    await page.keyboard.type('# Opening');
    await page.keyboard.press('Enter');
    await page.keyboard.type('It was ');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('dark');
    await page.keyboard.press('Control+b');
    await page.keyboard.type(' outside.');
    await page.waitForSelector('.toast-popup--shown:text-is("Saved")', { timeout: 5000 });
    // On a loaded machine a pause between two keys can already have saved a part of the text:
    // wait for the row that holds all of it.
    const typed = '<h1>Opening</h1><p>It was <strong>dark</strong> outside.</p>';
    let saved = '';
    rows = await until('the typed text saved', async () => {
      const r = await chaptersOf();
      saved = r[0].content;
      return saved.startsWith(typed) ? r : null;
    }, 30000).catch(() => { throw new Error('saved content ' + saved); });
    await reloadProject(page, project.id);
    await waitActive(page, 'Chapter 1');
    // The chapter's text enters the page once its editor is there, maybe a render after its title.
    await page.waitForFunction(() => document.querySelector('.editor-page .editor-richtext strong')?.textContent === 'dark',
                               null, { timeout: 10000 }).catch(() => {});
    expectEqual(await page.$eval('.editor-page .editor-richtext h1', (e) => e.textContent), 'Opening', 'heading after a reload');
    expectEqual(await page.$eval('.editor-page .editor-richtext strong', (e) => e.textContent), 'dark', 'bold after a reload');

    // --- a new chapter, typed into, left within 500 ms: both texts kept.
    await page.click('.editor-chapters-new');
    await waitActive(page, 'New chapter');
    await page.click('.editor-page .editor-richtext');
    await page.keyboard.type('Second chapter text');
    await page.click('.editor-chapter-title:text-is("Chapter 1")');
    await waitActive(page, 'Chapter 1');
    await page.keyboard.press('End');
    await page.click('.editor-page .editor-richtext p');
    await page.keyboard.press('End');
    await page.keyboard.type(' More.');
    await page.click('.editor-chapter-title:text-is("New chapter")');
    await waitActive(page, 'New chapter');
    rows = await until('both chapters written', async () => {
      const r = await chaptersOf();
      return r.length === 2 && r[0].content.includes('More.') && r[1].content === '<p>Second chapter text</p>' ? r : null;
    });
    expectEqual(rows.map((r) => r.order_index), [0, 1], 'order of the new chapter');
    // Undo after a switch never brings back the other chapter's text.
    await page.click('.editor-page .editor-richtext');
    await page.keyboard.press('Control+z');
    expectEqual(await page.$eval('.editor-page .editor-richtext', (e) => e.textContent), 'Second chapter text', 'undo after a switch');

    // --- rename with Enter; Escape keeps the old title; mark finished.
    const openMenu = async (title) => {
      await page.click(`.editor-chapter-row:has(.editor-chapter-title:text-is("${title}")) .editor-chapter-menu-btn`);
      await page.waitForSelector('.editor-chapter-dropdown');
    };
    await openMenu('New chapter');
    await page.click('.editor-chapter-dropdown-item:text-is("Rename")');
    await page.fill('.editor-chapter-rename', '  The Storm  ');
    await page.keyboard.press('Enter');
    await waitActive(page, 'The Storm');
    await openMenu('The Storm');
    await page.click('.editor-chapter-dropdown-item:text-is("Rename")');
    await page.fill('.editor-chapter-rename', 'Discarded');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.editor-chapter-rename', { state: 'detached' });
    await openMenu('The Storm');
    await page.click('.editor-chapter-dropdown-item:text-is("Mark as finished")');
    await page.waitForSelector('.editor-chapter-row--done .editor-chapter-title:text-is("The Storm")');
    rows = await until('rename and status', async () => {
      const r = await chaptersOf();
      return r[1].title === 'The Storm' && r[1].status === 'terminado' ? r : null;
    });

    // --- notes survive a reload.
    await page.fill('.editor-notes-panel textarea', 'Remember the lighthouse.');
    await page.fill('.editor-chapter-notes-panel textarea', 'Storm notes.');
    await page.click('.editor-page .editor-richtext');
    await until('notes written', async () => {
      const [p] = await api('GET', `/rest/v1/projects?id=eq.${project.id}`, undefined, owner.access_token);
      const r = await chaptersOf();
      return p.notes === 'Remember the lighthouse.' && r[1].notes === 'Storm notes.' && r[0].notes == null;
    });
    await reloadProject(page, project.id);
    await waitActive(page, 'Chapter 1');
    // The project's notes come with the project's row, read after the chapters.
    await page.waitForFunction(() => document.querySelector('.editor-notes-panel textarea')?.value === 'Remember the lighthouse.',
                               null, { timeout: 10000 }).catch(() => {});
    expectEqual(await page.inputValue('.editor-notes-panel textarea'), 'Remember the lighthouse.', 'project notes after a reload');

    // --- a viewer reads, cannot type, writes nothing when switching.
    const viewer = await signUp('viewer_ms');
    const [friendship] = await api('POST', '/rest/v1/friendships', { requester_id: owner.user.id, addressee_id: viewer.user.id, status: 'pending' }, owner.access_token);
    await api('PATCH', `/rest/v1/friendships?id=eq.${friendship.id}`, { status: 'accepted' }, viewer.access_token);
    await api('POST', '/rest/v1/project_members', { project_id: project.id, user_id: viewer.user.id, role: 'viewer' }, owner.access_token);
    const before = await chaptersOf();
    const viewerBrowser = await launch();
    browsers.push(viewerBrowser);
    const viewerPage = await viewerBrowser.context.newPage();
    viewerPage.on('pageerror', (e) => errors.push(String(e)));
    await signInPastWelcome(viewerPage, server.url, anonKey, 'viewer_ms');
    await openProject(viewerPage, project.id);
    await waitActive(viewerPage, 'Chapter 1');
    await viewerPage.waitForFunction(() => document.querySelector('.editor-page .editor-richtext')?.getAttribute('contenteditable') === 'false');
    await viewerPage.click('.editor-page .editor-richtext');
    await viewerPage.keyboard.type('viewer words');
    expectEqual((await viewerPage.$eval('.editor-page .editor-richtext', (e) => e.textContent)).includes('viewer'), false, 'viewer typing');
    for (const sel of ['.editor-menubar', '.editor-chapters-new', '.editor-chapter-menu-btn'])
      expectEqual(await viewerPage.$(sel), null, 'viewer sees no ' + sel);
    expectEqual(await viewerPage.getAttribute('.editor-notes-panel textarea', 'readonly'), '', 'viewer notes read-only');
    await viewerPage.click('.editor-chapter-title:text-is("The Storm")');
    await waitActive(viewerPage, 'The Storm');
    await viewerPage.click('.editor-chapter-title:text-is("Chapter 1")');
    await waitActive(viewerPage, 'Chapter 1');
    // Whatever the viewer's page still meant to write goes out now and is answered.
    await flushWrites(viewerPage);
    expectEqual((await chaptersOf()).map((r) => r.updated_at), before.map((r) => r.updated_at), 'a viewer writes nothing');

    // --- delete through the confirmation; the last one leaves the empty prompt.
    for (const title of ['The Storm', 'Chapter 1']) {
      await openMenu(title);
      await page.click('.editor-chapter-dropdown-delete');
      await page.click('.confirm-modal-btn-ok');
      await page.waitForSelector(`.editor-chapter-title:text-is("${title}")`, { state: 'detached', timeout: 10000 })
        .catch(async (e) => { throw new Error(e.message + ' alerts ' + JSON.stringify(await page.evaluate(() => window.__alerts))); });
    }
    await page.waitForSelector('.editor-empty-prompt:text-is("Create a new chapter.")');
    expectEqual((await chaptersOf()).length, 0, 'chapters after deleting');

    expectEqual(await page.evaluate(() => window.__alerts), [], 'owner alerts');
    expectEqual(errors, [], 'page errors');
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
});
