// The board in Chromium against mirelo-server: an owner's board with a chapter card that follows
// its chapter, a sticky note, an uploaded picture (an SVG refused first), a moved node and a
// labelled connection, all kept over a reload and in the row; a viewer who changes nothing; a chapter
// deleted in the chapter editor that takes its card along; a deleted image node that takes its
// stored picture along.
import { randomUUID } from 'node:crypto';
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject, reloadSignedIn, flushWrites } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const SVG = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"></svg>');

async function openBoard(page, projectId) {
  await visitProject(page, projectId);
  await page.click('button[aria-label="Blueprint"]');
  await page.waitForSelector('.blueprint-view-canvas .graph-canvas', { timeout: 15000 });
}

async function reloadBoard(page, projectId) {
  await reloadSignedIn(page);
  await openBoard(page, projectId);
}

await run('board', async () => {
  const { server, anonKey, api, signUp } = await serveApp(args);
  const browsers = [];
  try {
    const owner = await signUp('owner_board');
    const viewer = await signUp('viewer_board');
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Atlas', user_id: owner.user.id }, owner.access_token);
    const [friendship] = await api('POST', '/rest/v1/friendships', { requester_id: owner.user.id, addressee_id: viewer.user.id, status: 'pending' }, owner.access_token);
    await api('PATCH', `/rest/v1/friendships?id=eq.${friendship.id}`, { status: 'accepted' }, viewer.access_token);
    await api('POST', '/rest/v1/project_members', { project_id: project.id, user_id: viewer.user.id, role: 'viewer' }, owner.access_token);
    const [chapter] = await api('POST', '/rest/v1/chapters',
      { project_id: project.id, user_id: owner.user.id, title: 'Harbour', order_index: 0, content: '<p>Ships &amp; gulls &lt;3</p>' }, owner.access_token);
    const [other] = await api('POST', '/rest/v1/chapters',
      { project_id: project.id, user_id: owner.user.id, title: 'Inland', order_index: 1, content: '' }, owner.access_token);
    // A board made elsewhere with a card for the first chapter, stored with an old title.
    await api('POST', '/rest/v1/blueprint_canvas', {
      project_id: project.id,
      nodes: [{ id: randomUUID(), type: 'chapterNode', position: { x: 40, y: 40 }, width: 280, height: 200,
        data: { label: 'Old title', kind: 'chapter', wikiId: chapter.id, subtitle: '', previewText: '' } }],
      edges: [],
    }, owner.access_token);
    const boardRow = async () => (await api('GET', `/rest/v1/blueprint_canvas?project_id=eq.${project.id}`, undefined, owner.access_token))[0];

    const ownerBrowser = await launch();
    browsers.push(ownerBrowser);
    const page = await ownerBrowser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await signIn(page, server.url, anonKey, 'owner_board', { viewport: true });
    await openBoard(page, project.id);

    // --- the chapter card shows the chapter as it is now, and follows a rename made elsewhere.
    await page.waitForSelector('.chapter-node-card-title:text-is("Harbour")', { timeout: 10000 });
    expectEqual(await page.textContent('.chapter-node-card-preview'), 'Ships & gulls <3', 'chapter preview');
    await api('PATCH', `/rest/v1/chapters?id=eq.${chapter.id}`, { title: 'The Harbour' }, owner.access_token);
    await page.waitForSelector('.chapter-node-card-title:text-is("The Harbour")', { timeout: 10000 });

    // --- a sticky note and an image node from the board's menu.
    const pane = await page.locator('.blueprint-view-canvas .graph-canvas').boundingBox();
    const addNode = async (x, y, label) => {
      await page.mouse.click(pane.x + x, pane.y + y, { button: 'right' });
      await page.click(`.blueprint-context-menu-item:has-text("${label}")`);
      await page.waitForSelector('.blueprint-context-menu', { state: 'detached' });
    };
    await addNode(30, 30, 'Add note');
    await page.waitForSelector('.mirelo-postit-root');
    await page.fill('.mirelo-postit-title', 'Plot twist');
    await page.fill('.mirelo-postit-text', 'The harbour burns.');
    await addNode(30, pane.height - 260, 'Add image');
    await page.waitForSelector('.blueprint-image-node-frame');
    // A picture is known by its bytes: an SVG named .png is refused before any upload.
    await page.setInputFiles('.blueprint-image-file', { name: 'map.png', mimeType: 'image/png', buffer: SVG });
    await page.waitForSelector('.blueprint-image-node-error:text-is("Choose an image (PNG, JPG, etc.)")');
    await page.setInputFiles('.blueprint-image-file', { name: 'map', mimeType: '', buffer: PNG });
    await page.waitForSelector('.blueprint-image-node-img', { timeout: 10000 });
    const picture = await page.$eval('.blueprint-image-node-img', (img) => img.src);
    if (!picture.startsWith(`${server.url}/storage/v1/object/public/blueprint_assets/blueprint/${project.id}/`) || !picture.endsWith('.png'))
      throw new Error('picture address ' + picture);
    expectEqual((await fetch(picture)).status, 200, 'stored picture');

    // --- move the image node, then connect the note to the chapter card.
    const imageNode = page.locator('.graph-node:has(.blueprint-image-node)');
    const imageId = await imageNode.getAttribute('data-id');
    const box = await imageNode.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 120, box.y + box.height / 2 + 40, { steps: 8 });
    await page.mouse.up();
    const noteId = await page.locator('.graph-node:has(.mirelo-postit-root)').getAttribute('data-id');
    const cardId = await page.locator('.graph-node:has(.chapter-node-card)').getAttribute('data-id');
    const centre = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
    // A box read twice 100 ms apart without a change: the node is measured and in place.
    const settledBox = async (selector) => {
      let before = await page.locator(selector).boundingBox();
      for (let i = 0; i < 30; ++i) {
        await new Promise((r) => setTimeout(r, 100));
        const now = await page.locator(selector).boundingBox();
        if (JSON.stringify(now) === JSON.stringify(before)) return now;
        before = now;
      }
      return before;
    };
    const fromHandle = `.graph-node[data-id="${noteId}"] [data-handle-id="out-left"]`;
    const toHandle = `.graph-node[data-id="${cardId}"] [data-handle-id="in-right"]`;
    // Where the first fit and the drags above leave the view depends on timing; a connection
    // drawn near the canvas's border pans it. The note's left side and the card's right side
    // (where the two handles are) are brought to the middle first by dragging the empty canvas.
    const centreHandles = async () => {
      const pane = await page.locator('.blueprint-view-canvas .graph-canvas').boundingBox();
      const a = await settledBox(`.graph-node[data-id="${noteId}"]`), b = await settledBox(`.graph-node[data-id="${cardId}"]`);
      const dx = pane.x + pane.width / 2 - (a.x + b.x + b.width) / 2, dy = pane.y + pane.height / 2 - (a.y + a.height / 2 + b.y + b.height / 2) / 2;
      if (Math.abs(dx) < 20 && Math.abs(dy) < 20) return;
      const empty = await page.evaluate(({ x, y, width, height, dx, dy }) => {
        for (let py = y + 20; py < y + height - 20; py += 20)
          for (let px = x + 20; px < x + width - 20; px += 20) {
            const hit = document.elementFromPoint(px, py);
            const endX = px + dx, endY = py + dy;
            if (hit?.classList.contains('graph-pane') && endX > 0 && endY > 0 && endX < innerWidth && endY < innerHeight) return { x: px, y: py };
          }
        return null;
      }, { ...pane, dx, dy });
      if (!empty) return;
      await page.mouse.move(empty.x, empty.y);
      await page.mouse.down();
      await page.mouse.move(empty.x + dx, empty.y + dy, { steps: 8 });
      await page.mouse.up();
    };
    const connect = async () => {
      await centreHandles();
      await page.mouse.move(...Object.values(centre(await settledBox(`.graph-node[data-id="${noteId}"]`))));
      const from = centre(await settledBox(fromHandle));
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 20, from.y + 20, { steps: 3 });
      await page.waitForSelector('.graph-canvas--connecting', { timeout: 2000 }).catch(() => {});
      const to = centre(await settledBox(toHandle));
      await page.mouse.move(to.x + 4, to.y + 4, { steps: 6 });
      await page.mouse.up();
    };
    // Pointer geometry on a loaded machine: a drag that missed its handle is tried again.
    for (let attempt = 0; attempt < 3 && !(await page.$('.graph-edge')); ++attempt) {
      await connect();
      await page.waitForSelector('.graph-edge', { timeout: 2000 }).catch(() => {});
    }
    await page.waitForSelector('.graph-edge', { timeout: 5000 });

    // --- a double click on the connection opens its dialog; the label given there is drawn on it.
    // The connection may run under a node: the first point along it that the pointer reaches.
    const onEdge = await page.evaluate(() => {
      const path = document.querySelector('.graph-edge-hit');
      const m = path.getScreenCTM();
      const length = path.getTotalLength();
      for (let i = 1; i < 40; ++i) {
        const at = path.getPointAtLength(length * ((i * 7) % 40) / 40);
        const x = m.a * at.x + m.c * at.y + m.e, y = m.b * at.x + m.d * at.y + m.f;
        if (document.elementFromPoint(x, y) === path) return { x, y };
      }
      return null;
    });
    if (!onEdge) throw new Error('no point of the connection is reachable');
    await page.mouse.dblclick(onEdge.x, onEdge.y);
    await page.waitForSelector('.blueprint-edge-label-modal h2:text-is("Edit relationship")', { timeout: 5000 });
    await page.fill('.blueprint-edge-label-input', '  Sails at dawn ');
    await page.click('.blueprint-edge-label-save:text-is("Save")');
    await page.waitForSelector('.blueprint-edge-label-modal', { state: 'detached' });
    await page.waitForSelector('.graph-edge-label-text:text-is("Sails at dawn")', { timeout: 5000 });

    // --- all of it reaches the row, and a reload shows it again.
    const saved = await until('the board row', async () => {
      const row = await boardRow();
      const note = row.nodes.find((n) => n.id === noteId);
      const image = row.nodes.find((n) => n.id === imageId);
      return note?.data?.title === 'Plot twist' && image?.data?.imageUrl === picture && row.edges.length === 1
        && row.edges[0].label ? row : null;
    });
    expectEqual([saved.edges[0].source, saved.edges[0].target, saved.edges[0].label], [noteId, cardId, 'Sails at dawn'], 'edge in the row');
    const card = saved.nodes.find((n) => n.id === cardId);
    expectEqual(card.data.label, 'The Harbour', 'card label in the row');
    const imageAt = saved.nodes.find((n) => n.id === imageId).position;
    await reloadBoard(page, project.id);
    await page.waitForSelector('.blueprint-image-node-img');
    // A connection is drawn once the nodes at its ends have placed their handles, a render later.
    await page.waitForSelector('.graph-edge-label-text:text-is("Sails at dawn")', { timeout: 10000 }).catch(() => {});
    expectEqual(await page.inputValue('.mirelo-postit-title'), 'Plot twist', 'note title after a reload');
    expectEqual(await page.inputValue('.mirelo-postit-text'), 'The harbour burns.', 'note text after a reload');
    expectEqual(await page.$eval('.blueprint-image-node-img', (img) => img.src), picture, 'picture after a reload');
    expectEqual(await page.locator('.graph-edge').count(), 1, 'edge after a reload');
    expectEqual(await page.locator('.graph-edge-label-text').allTextContents(), ['Sails at dawn'], 'edge label after a reload');
    await flushWrites(page);
    expectEqual((await boardRow()).nodes.find((n) => n.id === imageId).position, imageAt, 'moved node kept');
    const before = (await boardRow()).updated_at;

    // --- a viewer sees the board and changes nothing.
    const viewerBrowser = await launch();
    browsers.push(viewerBrowser);
    const vpage = await viewerBrowser.context.newPage();
    vpage.on('pageerror', (e) => errors.push(String(e)));
    await signIn(vpage, server.url, anonKey, 'viewer_board', { viewport: true });
    await openBoard(vpage, project.id);
    await vpage.waitForSelector('.blueprint-image-node-img');
    await vpage.waitForSelector('.chapter-node-card-title:text-is("The Harbour")');
    const vpane = await vpage.locator('.blueprint-view-canvas .graph-canvas').boundingBox();
    await vpage.mouse.click(vpane.x + vpane.width - 100, vpane.y + vpane.height - 100, { button: 'right' });
    await new Promise((r) => setTimeout(r, 200));
    expectEqual(await vpage.$('.blueprint-context-menu'), null, 'no menu for a viewer');
    const vnote = vpage.locator(`.graph-node[data-id="${noteId}"]`);
    const vbox = await vnote.boundingBox();
    await vpage.mouse.move(vbox.x + 4, vbox.y + 4);
    await vpage.mouse.down();
    await vpage.mouse.move(vbox.x + 150, vbox.y + 150, { steps: 6 });
    await vpage.mouse.up();
    await vpage.mouse.click(vbox.x + 150 + 4, vbox.y + 150 + 4);
    await vpage.keyboard.press('Backspace');
    expectEqual(await vpage.$eval('.mirelo-postit-title', (e) => e.readOnly), true, 'note title read-only for a viewer');
    await vpage.click('.mirelo-postit-title');
    await vpage.keyboard.type('viewer was here');
    await flushWrites(vpage);
    expectEqual(await vpage.inputValue('.mirelo-postit-title'), 'Plot twist', 'note title a viewer typed at');
    expectEqual(await vpage.locator('.graph-node').count(), 3, 'nodes a viewer sees');
    expectEqual((await boardRow()).updated_at, before, 'a viewer writes nothing');
    await vpage.close();

    // --- a chapter deleted in the chapter editor takes its card along, also after a reload.
    await page.click('button[aria-label="Canvas"]');
    await page.waitForSelector('.editor-view-root', { timeout: 15000 });
    await page.click('.editor-chapter-row:has(.editor-chapter-title:text-is("The Harbour")) .editor-chapter-menu-btn');
    await page.click('.editor-chapter-dropdown-delete');
    await page.click('.confirm-modal-btn-ok');
    await page.waitForSelector('.editor-chapter-title:text-is("The Harbour")', { state: 'detached', timeout: 10000 });
    await until('the card gone from the row', async () => {
      const row = await boardRow();
      return !row.nodes.some((n) => n.id === cardId) && row.edges.length === 0;
    });
    await page.click('button[aria-label="Blueprint"]');
    await page.waitForSelector('.blueprint-image-node-img', { timeout: 15000 });
    expectEqual(await page.$('.chapter-node-card'), null, 'card after deleting its chapter');
    await reloadBoard(page, project.id);
    await page.waitForSelector('.blueprint-image-node-img');
    expectEqual(await page.$('.chapter-node-card'), null, 'card after a reload');
    expectEqual(await page.locator('.graph-edge').count(), 0, 'edges after a reload');
    expectEqual((await api('GET', `/rest/v1/chapters?id=eq.${other.id}`, undefined, owner.access_token)).length, 1, 'other chapter kept');

    // --- deleting the image node removes its stored picture.
    await page.click(`.graph-node[data-id="${imageId}"]`);
    await page.keyboard.press('Backspace');
    await page.waitForSelector('.blueprint-image-node-img', { state: 'detached', timeout: 5000 });
    await until('the picture removed from storage', async () => (await fetch(picture)).status === 404);
    await until('the node gone from the row', async () => !(await boardRow()).nodes.some((n) => n.id === imageId));

    expectEqual(await page.evaluate(() => window.__alerts), [], 'alerts');
    expectEqual(errors, [], 'page errors');
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
});
