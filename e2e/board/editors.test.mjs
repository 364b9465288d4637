// Two editors on one board in Chromium against mirelo-server: opening a project's new board at
// the same moment leaves one record; an idle board left by one editor keeps what the other saved.
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

await run('board editors', async () => {
  const { server, anonKey, api, signUp } = await serveApp(args);
  const browsers = [];
  try {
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
      await signIn(page, server.url, anonKey, name, { viewport: true });
      await visitProject(page, project.id);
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
