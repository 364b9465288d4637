// The board's library in Chromium against mirelo-server: chapters and wiki entries made through
// REST are listed; a chapter card and a character card placed from the sidebar are on the board
// (and in its row) after a reload; the sidebar's collapsed state survives the reload. The video
// service's addresses come from the page's handover: a stored video shows the stand-in player
// and a link on the configured domain is read by a new video node.
import { randomUUID } from 'node:crypto';
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

// Signed in, with the video service's addresses on this server.
async function useVideoStandIn(page, url) {
  const host = new URL(url).host;
  await page.addInitScript((video) => { window.__MIRELO_VIDEO_SERVICE__ = video; },
    { mainDomain: host, shortDomain: 'v.invalid', playerBase: `${url}/player-stand-in/` });
}

async function openBoard(page, projectId) {
  await visitProject(page, projectId);
  if (!(await page.$('.blueprint-view-root'))) await page.click('button[aria-label="Blueprint"]');
  await page.waitForSelector('.blueprint-wiki-sidebar', { timeout: 15000 });
}

const row = (title) => `.wiki-library-row:has(.blueprint-wiki-entry-title:text-is("${title}"))`;

// Chooses a library row and places it with a click on an empty spot of the canvas.
async function place(page, title, x, y) {
  await page.click(row(title));
  await page.waitForSelector('.blueprint-placement-banner');
  const box = await page.locator('.blueprint-canvas').boundingBox();
  await page.mouse.click(box.x + x, box.y + y);
  await page.waitForSelector('.blueprint-placement-banner', { state: 'detached' });
}

await run('blueprint_library', async () => {
  const { server, anonKey, api } = await serveApp(args);
  let browser;
  try {
    const owner = await api('POST', '/auth/v1/signup', { email: 'owner_library@example.com', password: 'secret-123', data: { username: 'owner_library' } });
    const token = owner.access_token;
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Library book', user_id: owner.user.id }, token);
    const long = 'Rain fell on the harbour. '.repeat(10);
    const [chapter] = await api('POST', '/rest/v1/chapters', { project_id: project.id, user_id: owner.user.id, title: 'The Harbour', order_index: 0, content: `<p>${long}</p>` }, token);
    const characterId = randomUUID();
    await api('POST', '/rest/v1/wiki_characters', { id: characterId, project_id: project.id, user_id: owner.user.id, name: 'Ana', role: 'Pilot' }, token);
    await api('POST', '/rest/v1/wiki_factions', { id: randomUUID(), project_id: project.id, user_id: owner.user.id, name: 'Tide Guild', motto: '' }, token);

    browser = await launch();
    const errors = [];
    const openPage = async () => {
      const opened = await browser.context.newPage();
      await opened.setViewportSize({ width: 1280, height: 800 });
      opened.on('pageerror', (e) => errors.push(String(e)));
      await useVideoStandIn(opened, server.url);
      return opened;
    };
    let page = await openPage();
    await signIn(page, server.url, anonKey, 'owner_library');
    await openBoard(page, project.id);

    // The library lists what REST made, chapters first.
    await page.waitForSelector(row('Ana'), { timeout: 15000 });
    const sections = await page.$$eval('.blueprint-wiki-section-toggle', (els) => els.map((e) => e.textContent));
    expectEqual(sections.slice(0, 4), ['Chapters1', 'Characters1', 'Locations0', 'Power systems0'], 'sections with their counts');
    await page.waitForSelector(row('The Harbour'));
    await page.waitForSelector(row('Tide Guild'));

    await place(page, 'The Harbour', 420, 160);
    await page.waitForSelector('.chapter-node-card-title:text-is("The Harbour")');
    await place(page, 'Ana', 760, 420);
    await page.waitForSelector('.wiki-chrome-card-title:text-is("Ana")');

    // Saved 2 s after the last change: wait for the row to hold both cards.
    const stored = async () => (await api('GET', `/rest/v1/blueprint_canvas?select=nodes&project_id=eq.${project.id}`, undefined, token))[0]?.nodes ?? [];
    const deadline = Date.now() + 10000;
    let nodes = [];
    while (Date.now() < deadline) {
      nodes = await stored();
      if (nodes.length === 2) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    const byType = Object.fromEntries(nodes.map((n) => [n.type, n]));
    expectEqual(byType.chapterNode?.data?.wikiId, chapter.id, 'chapter card in the row');
    expectEqual(byType.characterNode?.data?.wikiId, characterId, 'character card in the row');
    expectEqual(byType.characterNode?.data?.subtitle, 'Pilot', 'character subtitle in the row');

    // Collapse the sidebar; two video nodes written into the row (one with its video, one
    // waiting for a link); reload: the cards are back and the sidebar stays collapsed.
    await page.click('.blueprint-wiki-collapse-btn');
    await page.waitForSelector('.blueprint-wiki-sidebar--collapsed');
    // The board leaves first and its last save lands (the cards' measured sizes may still be
    // pending), so the row written below is not overwritten by the page.
    await page.close();
    const settledRow = await until('the board\'s last save', async () => {
      const read = async () => (await api('GET', `/rest/v1/blueprint_canvas?select=nodes,updated_at&project_id=eq.${project.id}`, undefined, token))[0];
      const before = await read();
      await new Promise((r) => setTimeout(r, 800));
      const after = await read();
      return before.updated_at === after.updated_at ? after : null;
    });
    const video = (id, x, data) => ({ id, type: 'youtubeNode', position: { x, y: 700 }, data, style: { width: 320, height: 200 } });
    const written = [...settledRow.nodes, video('v1', 0, { videoId: 'dQw4w9WgXcQ' }), video('v2', 400, {})];
    await api('PATCH', `/rest/v1/blueprint_canvas?project_id=eq.${project.id}`, { nodes: written }, token);
    page = await openPage();
    await page.goto(server.url + '/');
    await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });
    await openBoard(page, project.id);
    await page.waitForSelector('.chapter-node-card-title:text-is("The Harbour")', { timeout: 15000 });
    await page.waitForSelector('.wiki-chrome-card-title:text-is("Ana")');
    await page.waitForSelector('.blueprint-wiki-sidebar--collapsed');
    await page.click('button[aria-label="Show library"]');
    await page.waitForSelector(row('Ana'));
    expectEqual(await page.getAttribute('.blueprint-youtube-player', 'src'), `${server.url}/player-stand-in/dQw4w9WgXcQ`, 'stored video');
    await page.fill('.blueprint-youtube-url', `${server.url}/watch?v=abc_DEF-123`);
    await page.click('.blueprint-youtube-apply');
    await page.waitForSelector(`.blueprint-youtube-player[src="${server.url}/player-stand-in/abc_DEF-123"]`);
    expectEqual(errors, [], 'page errors');
  } finally {
    await browser?.close();
    await server.close();
  }
});
