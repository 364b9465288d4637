// How the board draws in four themes (light, dark, navy, coral) in Chromium against
// mirelo-server: card picture areas fade into the card's own face (never near-white on a dark
// board), the sticky note's title field has no drop shadow, a long relation label wraps within
// its maximum width, a chapter card shows its resize grips under the pointer, and a selected
// picture's grips are 10 px "#64748b" with a 2 px white border. With `--shots <folder>` it also
// leaves one screenshot of the board per theme there.
import { randomUUID } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject, reloadSignedIn } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));
const THEMES = ['light', 'dark', 'navy', 'coral'];
const LABEL = 'a long relation '.repeat(20);  // 320 characters

await run('board looks', async () => {
  const { server, anonKey, api, signUp } = await serveApp(args);
  const browsers = [];
  try {
    const owner = await signUp('owner_looks');
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Looks', user_id: owner.user.id }, owner.access_token);
    const [card, chapter, note, picture] = [randomUUID(), randomUUID(), randomUUID(), randomUUID()];
    await api('POST', '/rest/v1/blueprint_canvas', {
      project_id: project.id,
      nodes: [
        { id: card, type: 'characterNode', position: { x: 40, y: 40 }, data: { label: 'Ana', kind: 'character' } },
        { id: chapter, type: 'chapterNode', position: { x: 700, y: 40 }, width: 260, height: 180,
          data: { label: 'Harbour', kind: 'chapter', subtitle: '#1', previewText: 'Ships and gulls.' } },
        { id: note, type: 'postItNode', position: { x: 40, y: 420 }, width: 180, height: 180,
          data: { title: 'Note title', text: 'Body', backgroundColor: '#fef3c7' } },
        { id: picture, type: 'imageNode', position: { x: 700, y: 420 }, width: 160, height: 120,
          data: { imageUrl: `${server.url}/storage/v1/object/public/blueprint_assets/none.png` } },
      ],
      edges: [{ id: 'e1', source: card, target: note, type: 'smoothstep', label: LABEL, style: { stroke: '#cbd5e1', strokeWidth: 2 } }],
    }, owner.access_token);

    const browser = await launch();
    browsers.push(browser);
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await signIn(page, server.url, anonKey, 'owner_looks', { viewport: true });
    if (args.shots) mkdirSync(args.shots, { recursive: true });

    for (const theme of THEMES) {
      await page.evaluate((t) => localStorage.setItem('mirelo_theme', t), theme);
      await reloadSignedIn(page);
      await visitProject(page, project.id);
      await page.click('button[aria-label="Blueprint"]');
      await page.waitForSelector('.blueprint-view-canvas .graph-node', { timeout: 15000 });
      await until(`${theme}: the relation label drawn`, async () => (await page.$('.graph-edge-label')) !== null);
      const dark = theme === 'dark' || theme === 'navy';

      // The empty picture area of a card ends in the card's face, not near-white, on a dark board.
      const media = await page.$eval('.wiki-chrome-card-media', (e) => getComputedStyle(e).backgroundImage);
      expectEqual(dark && media.includes('rgb(248, 250, 252)'), false, `${theme}: picture area ${media}`);

      expectEqual(await page.$eval('.mirelo-postit-title', (e) => getComputedStyle(e).boxShadow), 'none',
        `${theme}: sticky-note title shadow`);

      // The long label wraps: its box stays within the maximum width and holds several lines.
      const label = await page.$eval('.graph-edge-label', (g) => ({
        width: Number(g.querySelector('.graph-edge-label-bg').getAttribute('width')),
        drawn: g.querySelector('.graph-edge-label-text').getBBox().width,
        lines: g.querySelectorAll('tspan').length,
      }));
      expectEqual(label.width <= 240 && label.drawn <= 240 && label.lines > 1, true, `${theme}: wrapped label ${JSON.stringify(label)}`);

      // The chapter card's grips: hidden until the pointer is over it.
      const grips = `.graph-node[data-id="${chapter}"] .graph-resizer`;
      await page.mouse.move(5, 700);
      expectEqual(await page.$eval(grips, (e) => getComputedStyle(e).opacity), '0', `${theme}: chapter grips away`);
      await page.hover(`.graph-node[data-id="${chapter}"] .chapter-node-card-header`);
      await until(`${theme}: chapter grips under the pointer`, async () =>
        (await page.$eval(grips, (e) => getComputedStyle(e).opacity)) === '1');

      // A selected picture's grips.
      const frame = await page.locator(`.graph-node[data-id="${picture}"]`).boundingBox();
      await page.mouse.click(frame.x + frame.width / 2, frame.y + frame.height / 2);
      const grip = await page.waitForSelector(`.graph-node[data-id="${picture}"] .graph-resizer-grip-br`, { timeout: 5000 });
      const look = await grip.evaluate((e) => {
        const s = getComputedStyle(e);
        return { size: s.width, colour: s.backgroundColor, border: s.borderTopWidth, borderColour: s.borderTopColor };
      });
      expectEqual(look, { size: '10px', colour: 'rgb(100, 116, 139)', border: '2px', borderColour: 'rgb(255, 255, 255)' },
        `${theme}: picture grips`);
      await page.mouse.move(frame.x + frame.width / 2, frame.y + frame.height / 2);
      if (args.shots) await page.screenshot({ path: join(args.shots, `board-${theme}.png`) });
      await page.keyboard.press('Escape');
    }
    expectEqual(errors, [], 'page errors');
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
});
