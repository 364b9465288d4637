// Two editors on one board in Chromium against mirelo-server: opening a project's new board at
// the same moment leaves one record; an idle board left by one editor keeps what the other saved;
// a board open on an older record merges the other editor's later save into its own write (both
// kept, the merged board drawn), and the other board's next write keeps this one's move.
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject, flushWrites } from '../app.mjs';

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
    await flushWrites(ownerPage);
    const after = (await rows())[0];
    expectEqual(after.updated_at, saved.updated_at, 'the row after the owner left an idle board');
    expectEqual(after.nodes.length, 1, 'nodes after the owner left');

    // --- the owner opens the board again; the editor then adds a second note the owner's
    // board has not read, and the owner moves the first: neither loses anything.
    await ownerPage.click('button[aria-label="Blueprint"]');
    await ownerPage.waitForSelector('.blueprint-view-canvas .graph-node', { timeout: 15000 });
    await editorPage.mouse.click(pane.x + 80, pane.y + 80, { button: 'right' });
    await editorPage.click('.blueprint-context-menu-item:has-text("Add note")');
    const titles = editorPage.locator('.mirelo-postit-title');
    await until('the second note drawn', async () => (await titles.count()) === 2);
    const blank = await titles.evaluateAll((els) => els.findIndex((e) => e.value === ''));
    await titles.nth(blank).fill('Second from the editor');
    await until('the second note in the row', async () =>
      (await rows())[0].nodes.some((n) => n.data?.title === 'Second from the editor'));
    const firstId = saved.nodes[0].id;
    const firstAt = saved.nodes[0].position;
    const card = await ownerPage.locator(`.graph-node[data-id="${firstId}"]`).boundingBox();
    await ownerPage.mouse.move(card.x + 4, card.y + 4);
    await ownerPage.mouse.down();
    await ownerPage.mouse.move(card.x + 124, card.y + 64, { steps: 8 });
    await ownerPage.mouse.up();
    const both = async () => {
      const row = (await rows())[0];
      const first = row.nodes.find((n) => n.id === firstId);
      return first && first.position.x !== firstAt.x && row.nodes.some((n) => n.data?.title === 'Second from the editor');
    };
    await until('the owner\'s move written with the editor\'s second note kept', both, 15000);
    await until('the merged board drawn on the owner\'s page', async () =>
      (await ownerPage.locator('.mirelo-postit-title').evaluateAll((els) => els.map((e) => e.value))).includes('Second from the editor'));
    const moved = (await rows())[0].nodes.find((n) => n.id === firstId).position;

    // The editor's board still shows the first note where it was; its next write keeps the move.
    await titles.nth(blank).fill('Second, edited');
    await until('the editor\'s edit in the row', async () =>
      (await rows())[0].nodes.some((n) => n.data?.title === 'Second, edited'));
    const last = (await rows())[0];
    expectEqual(last.nodes.find((n) => n.id === firstId).position, moved, 'the owner\'s move after the editor\'s write');
    expectEqual(last.nodes.length, 2, 'nodes after both wrote');
    expectEqual(errors, [], 'page errors');
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
});
