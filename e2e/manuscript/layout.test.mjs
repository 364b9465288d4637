// The chapter editor's layout in Chromium against mirelo-server: a dragged panel and a hidden
// one are kept over a reload and reach a second browser with fresh storage through the project;
// the toolbar floats and the reset brings everything home; the coral page tint is kept.
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject, reloadSignedIn } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

const openProject = (page, projectId) => visitProject(page, projectId, '.editor-page-title');

async function reloadProject(page, projectId) {
  await reloadSignedIn(page);
  await openProject(page, projectId);
}

const box = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)];
});

// The element's box once drawn where expected (renders land on the next frame).
async function expectBox(page, selector, expected, what) {
  let last;
  try {
    await until(what, async () => {
      last = await page.$(selector) ? await box(page, selector) : null;
      return JSON.stringify(last) === JSON.stringify(expected);
    }, 5000);
  } catch {
    expectEqual(last, expected, what);
  }
}

// Presses at (x, y), moves by (dx, dy) in steps and releases.
async function drag(page, x, y, dx, dy) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 3 });
  await page.mouse.move(x + dx, y + dy, { steps: 3 });
  await page.mouse.up();
}

await run('manuscript_layout', async () => {
  const { server, anonKey, api } = await serveApp(args);
  const browsers = [];
  try {
    const owner = await api('POST', '/auth/v1/signup', { email: 'layout_ms@example.com', password: 'secret-123', data: { username: 'layout_ms' } });
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Layout', user_id: owner.user.id }, owner.access_token);
    const layoutOf = async () => (await api('GET', `/rest/v1/projects?id=eq.${project.id}&select=layout_settings`, undefined, owner.access_token))[0].layout_settings;

    const first = await launch();
    browsers.push(first);
    const page = await first.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await signIn(page, server.url, anonKey, 'layout_ms', { viewport: true });
    await openProject(page, project.id);

    // --- the default places at 1,280 px; opening alone writes no layout to the project.
    await expectBox(page, '.editor-chapters-panel', [20, 88, 300, 420], 'chapters panel');
    await expectBox(page, '.editor-notes-panel', [960, 88, 300, 280], 'project notes panel');
    await expectBox(page, '.editor-chapter-notes-panel', [960, 384, 300, 260], 'chapter notes panel');
    const title = await box(page, '.editor-page-title');
    expectEqual(title[0] >= 320, true, 'the page title is clear of the chapters panel ' + title);

    // --- drag the chapters panel, hide the project notes: on the project a second later.
    const header = await box(page, '.editor-chapters-panel .editor-chapters-project');
    await drag(page, header[0] + 10, header[1] + 5, 200, 120);
    await expectBox(page, '.editor-chapters-panel', [220, 208, 300, 420], 'dragged chapters panel');
    await page.click('.editor-island-notes[title="Hide notes"]');
    await page.waitForSelector('.editor-notes-panel', { state: 'detached' });
    await page.waitForSelector('.editor-island-notes[title="Show notes"][aria-pressed="false"]');
    const saved = await until('layout written', async () => {
      const l = await layoutOf();
      return l && l.chaptersPosition?.x === 220 && l.notesVisible === false ? l : null;
    });
    expectEqual([saved.chaptersPosition, saved.canvasConfigVisible], [{ x: 220, y: 208 }, false], 'stored layout');
    // A resize from the grip.
    const grip = await box(page, '.editor-chapters-panel .editor-panel-resize');
    await drag(page, grip[0] + 10, grip[1] + 10, 40, -500);
    await expectBox(page, '.editor-chapters-panel', [220, 208, 340, 300], 'resized to the smallest height');

    await until('resize written', async () => (await layoutOf())?.chaptersFloatingSize?.width === 340);
    await reloadProject(page, project.id);
    await expectBox(page, '.editor-chapters-panel', [220, 208, 340, 300], 'chapters panel after a reload');
    expectEqual(await page.$('.editor-notes-panel'), null, 'hidden notes after a reload');

    // --- a second browser, fresh storage: the project's layout.
    const second = await launch();
    browsers.push(second);
    const other = await second.context.newPage();
    other.on('pageerror', (e) => errors.push(String(e)));
    await signIn(other, server.url, anonKey, 'layout_ms', { viewport: true });
    await openProject(other, project.id);
    await other.waitForFunction(() => {
      const r = document.querySelector('.editor-chapters-panel')?.getBoundingClientRect();
      return r && Math.round(r.x) === 220 && Math.round(r.y) === 208;
    }, null, { timeout: 10000 });
    expectEqual(await other.$('.editor-notes-panel'), null, 'second browser: notes hidden');
    await second.close();
    browsers.pop();

    // --- the toolbar floats where it was dragged; reset brings all home, hidden stays hidden.
    const bar = await box(page, '.editor-menubar');
    await drag(page, bar[0] + 4, bar[1] + bar[3] / 2, 30, 500);
    await page.waitForSelector('.editor-toolbar-portal .editor-menubar');
    // The portal may first show at a place the drag passed; the release's place is drawn after.
    await page.waitForFunction(() => document.querySelector('.editor-toolbar-portal')?.getBoundingClientRect().y > 500,
                               null, { timeout: 5000 }).catch(() => {});
    expectEqual((await box(page, '.editor-toolbar-portal'))[1] > 500, true, 'toolbar floats');
    await page.click('.editor-island-reset[title="Reset layout"]');
    await page.waitForSelector('.editor-toolbar-portal', { state: 'detached' });
    await page.waitForSelector('.editor-top-strip .editor-menubar');
    await expectBox(page, '.editor-chapters-panel', [20, 88, 300, 420], 'chapters panel after reset');
    expectEqual(await page.$('.editor-notes-panel'), null, 'hidden notes stay hidden after reset');
    await until('reset written', async () => {
      const l = await layoutOf();
      return l.chaptersPosition?.x === 20 && l.notesPosition === null && l.toolbarPosition === null && l.notesVisible === false;
    });
    // Showing the notes again places them at their corner.
    await page.click('.editor-island-notes');
    await expectBox(page, '.editor-notes-panel', [960, 88, 300, 280], 'notes shown again');

    // --- the coral page tint.
    await page.evaluate(() => localStorage.setItem('mirelo_theme', 'coral'));
    await reloadProject(page, project.id);
    const pageColour = async () => {
      await page.waitForSelector('.editor-page');
      return page.$eval('.editor-page', (e) => getComputedStyle(e).backgroundColor);
    };
    expectEqual(await pageColour(), 'rgb(255, 255, 255)', 'coral page starts white');
    await page.click('.editor-coral-sheet-toggle[title="Pink page background (like cards)"]');
    await page.waitForSelector('.editor-page.editor-page--coral-pink');
    expectEqual(await pageColour(), 'rgb(255, 245, 248)', 'coral pink page');
    expectEqual(await page.evaluate(() => localStorage.getItem('mirelo_coral_editor_sheet')), 'pink', 'stored flag');
    await reloadProject(page, project.id);
    await page.waitForSelector('.editor-coral-sheet-toggle--in-island[title="White page background"][aria-pressed="true"]');
    expectEqual(await pageColour(), 'rgb(255, 245, 248)', 'coral pink page after a reload');
    expectEqual(await page.$('.editor-sky-sheet-toggle'), null, 'only the current theme\'s switch');

    expectEqual(errors, [], 'page errors');
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
});
