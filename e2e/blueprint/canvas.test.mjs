// The board canvas's test page in real Chromium: zoom and pan, selection, frames, connections,
// the relation dialog, the deletion key inside fields, resizing and the minimap.
import { parseArgs, serve, launch, run, expectEqual } from '../harness.mjs';

const args = parseArgs(process.argv.slice(2));

function check(cond, what) {
  if (!cond) throw new Error(what);
}

await run('blueprint canvas', async () => {
  const server = await serve(args.dist, args.server);
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.setViewportSize({ width: 1200, height: 800 });

    const board = () => page.evaluate(() => window.mireloBoard());
    const node = async (id) => (await board()).nodes.find((n) => n.id === id);
    const view = () => page.evaluate(() => {
      const m = /translate\(([-\d.]+)px, ([-\d.]+)px\) scale\(([\d.]+)\)/.exec(document.querySelector('.graph-viewport').style.transform);
      return { x: +m[1], y: +m[2], zoom: +m[3] };
    });
    const boxOf = async (selector) => {
      const b = await page.locator(selector).first().boundingBox();
      check(b, `no box for ${selector}`);
      return b;
    };
    const centre = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
    const drag = async (from, to, steps = 8) => {
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps });
      await page.mouse.up();
    };
    const open = async () => {
      await page.goto(server.url + '/');
      await page.waitForFunction(() => window.mireloReady === true, null, { timeout: 15000 });
      // Fitted once every node is measured.
      await page.waitForFunction(() => window.mireloBoard().nodes.every((n) => n.width > 0));
      await page.waitForTimeout(50);
    };
    // An empty spot of the pane: below the toolbar, right of everything.
    const empty = { x: 1150, y: 60 };

    await open();

    // ---- zoom by wheel, Ctrl + wheel and double click stays within 0.1 to 2
    await page.mouse.move(empty.x, empty.y);
    for (let i = 0; i < 30; ++i) await page.mouse.wheel(0, -400);
    await page.waitForFunction(() => document.querySelector('.graph-viewport').style.transform.endsWith('scale(2)'));
    for (let i = 0; i < 40; ++i) await page.mouse.wheel(0, 400);
    await page.waitForFunction(() => document.querySelector('.graph-viewport').style.transform.endsWith('scale(0.1)'));
    await page.keyboard.down('Control');
    for (let i = 0; i < 30; ++i) await page.mouse.wheel(0, -200);
    await page.keyboard.up('Control');
    // Wheel events may still be on their way when the last one is sent.
    await page.waitForFunction(() => !document.querySelector('.graph-viewport').style.transform.endsWith('scale(0.1)'),
                               null, { timeout: 5000 }).catch(() => {});
    check((await view()).zoom <= 2 && (await view()).zoom > 0.1, 'Ctrl + wheel zoomed in within range');
    for (let i = 0; i < 6; ++i) await page.mouse.dblclick(empty.x, empty.y);
    expectEqual((await view()).zoom, 2, 'double clicks stop at 2');
    check(errors.length === 0, errors.join('\n'));

    // ---- pan by dragging the pane and by Space + drag (over a node); none while placing
    await open();
    let v0 = await view();
    await drag(empty, { x: empty.x - 100, y: empty.y + 50 });
    let v1 = await view();
    expectEqual([Math.round(v1.x - v0.x), Math.round(v1.y - v0.y)], [-100, 50], 'pan by drag');
    const aBefore = await node('a');
    const aTitle = centre(await boxOf('.graph-node[data-id="a"] .test-note-title'));
    await page.keyboard.down(' ');
    await drag(aTitle, { x: aTitle.x + 60, y: aTitle.y + 40 });
    await page.keyboard.up(' ');
    const v2 = await view();
    expectEqual([Math.round(v2.x - v1.x), Math.round(v2.y - v1.y)], [60, 40], 'Space + drag pans');
    expectEqual([(await node('a')).x, (await node('a')).y], [aBefore.x, aBefore.y], 'Space + drag leaves the node');
    await page.click('#place-character');
    await page.waitForSelector('.blueprint-placement-banner');
    await drag(empty, { x: empty.x - 80, y: empty.y + 80 });
    expectEqual(await view(), v2, 'no pan while placing');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.blueprint-placement-banner', { state: 'detached' });

    // ---- box selection (Shift + drag) and Ctrl + click
    await open();
    const a = await boxOf('.graph-node[data-id="a"]');
    const b = await boxOf('.graph-node[data-id="b"]');
    await page.keyboard.down('Shift');
    await drag({ x: a.x - 10, y: a.y - 10 }, { x: b.x + b.width + 10, y: b.y + b.height + 10 });
    await page.keyboard.up('Shift');
    let selected = (await board()).nodes.filter((n) => n.selected).map((n) => n.id).sort();
    expectEqual(selected, ['a', 'b'], 'box selection');
    await page.mouse.click(empty.x, empty.y);
    await page.click('.graph-node[data-id="a"] .test-note-title');
    await page.click('.graph-node[data-id="card"]', { modifiers: ['Control'] });
    selected = (await board()).nodes.filter((n) => n.selected).map((n) => n.id).sort();
    expectEqual(selected, ['a', 'card'], 'Ctrl + click adds');
    await page.mouse.click(empty.x, empty.y);

    // ---- a note dragged onto a frame joins it, dragged off leaves it
    const frameBody = await boxOf('.graph-node[data-id="frame"] .blueprint-group-body');
    const bTitle = centre(await boxOf('.graph-node[data-id="b"] .test-note-title'));
    await drag(bTitle, { x: frameBody.x + frameBody.width - 60, y: frameBody.y + frameBody.height - 40 });
    await page.waitForFunction(() => window.mireloBoard().nodes.find((n) => n.id === 'b').parentNode === 'frame');
    const bTitle2 = centre(await boxOf('.graph-node[data-id="b"] .test-note-title'));
    await drag(bTitle2, { x: 1000, y: 700 });
    await page.waitForFunction(() => window.mireloBoard().nodes.find((n) => n.id === 'b').parentNode === '');

    // ---- a frame dragged by its header takes its contents along
    const insideBefore = await boxOf('.graph-node[data-id="inside"]');
    const insideData = await node('inside');
    const header = await boxOf('.graph-node[data-id="frame"] .blueprint-group-header');
    await drag({ x: header.x + 40, y: header.y + header.height / 2 }, { x: header.x + 10, y: header.y + header.height / 2 + 60 });
    // The moved nodes are drawn at the next frame.
    await page.waitForFunction(({ x, y }) => {
      const r = document.querySelector('.graph-node[data-id="inside"]').getBoundingClientRect();
      return Math.round(r.x - x) === -30 && Math.round(r.y - y) === 60;
    }, insideBefore, { timeout: 5000 }).catch(() => {});
    const insideAfter = await boxOf('.graph-node[data-id="inside"]');
    expectEqual([Math.round(insideAfter.x - insideBefore.x), Math.round(insideAfter.y - insideBefore.y)], [-30, 60], 'contents move with the frame');
    expectEqual([(await node('inside')).x, (await node('inside')).y], [insideData.x, insideData.y], 'relative position kept');

    // ---- connections: by drag, twice gives one edge, a self-loop, by two clicks
    await open();
    const handle = async (nodeId, handleId) => {
      const at = centre(await boxOf(`.graph-node[data-id="${nodeId}"]`));
      await page.mouse.move(at.x, at.y);
      return centre(await boxOf(`.graph-node[data-id="${nodeId}"] [data-handle-id="${handleId}"]`));
    };
    const connect = async (fromNode, fromHandle, toNode, toHandle) => {
      const from = await handle(fromNode, fromHandle);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 30, from.y + 30, { steps: 3 });
      await page.waitForSelector('.graph-canvas--connecting');
      const to = centre(await boxOf(`.graph-node[data-id="${toNode}"] [data-handle-id="${toHandle}"]`));
      await page.mouse.move(to.x + 8, to.y + 5, { steps: 5 });  // within the snap distance
      await page.mouse.up();
    };
    await connect('a', 'out-right', 'b', 'out-left');
    let edges = (await board()).edges;
    expectEqual(edges.map((e) => [e.source, e.sourceHandle, e.target, e.targetHandle]), [['a', 'out-right', 'b', 'in-left']], 'connected by drag');
    await connect('a', 'out-right', 'b', 'in-left');
    expectEqual((await board()).edges.length, 1, 'the same connection twice gives one edge');
    await connect('a', 'out-bottom', 'a', 'in-top');
    edges = (await board()).edges;
    check(edges.some((e) => e.source === 'a' && e.target === 'a'), 'self-loop');
    await page.waitForFunction(() => document.querySelectorAll('.graph-edge').length === 2);  // both drawn
    const first = await handle('b', 'out-bottom');
    await page.mouse.click(first.x, first.y);
    const second = await handle('card', 'in-top');
    await page.mouse.click(second.x, second.y);
    edges = (await board()).edges;
    check(edges.some((e) => e.source === 'b' && e.sourceHandle === 'out-bottom' && e.target === 'card' && e.targetHandle === 'in-top'),
      'connected by two clicks');

    // ---- relation dialog: save, clear, delete; Backspace in its field deletes nothing
    const edgePoint = (id) => page.evaluate((edgeId) => {
      const path = document.querySelector(`.graph-edge[data-id="${edgeId}"] .graph-edge-path`);
      const p = path.getPointAtLength(path.getTotalLength() / 2);
      const m = path.getScreenCTM();
      return { x: p.x * m.a + m.e, y: p.y * m.d + m.f };
    }, id);
    const abId = edges.find((e) => e.source === 'a' && e.target === 'b').id;
    await page.click('.graph-node[data-id="a"] .test-note-title');  // a selected node must survive Backspace
    let point = await edgePoint(abId);
    await page.mouse.dblclick(point.x, point.y);
    await page.waitForSelector('.blueprint-edge-label-modal-panel');
    await page.keyboard.type('allies!');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.blueprint-edge-label-modal-panel', { state: 'detached' });
    let ab = (await board()).edges.find((e) => e.id === abId);
    expectEqual(ab.label, 'allies', 'label saved');
    expectEqual((await board()).nodes.length, 5, 'Backspace in the dialog deleted nothing');
    await page.waitForSelector('.graph-edge-label-text');
    const labelAt = centre(await boxOf(`.graph-edge[data-id="${abId}"] .graph-edge-label`));
    await page.mouse.dblclick(labelAt.x, labelAt.y);  // the label belongs to its edge
    await page.waitForSelector('.blueprint-edge-label-modal-panel');
    await page.fill('.blueprint-edge-label-input', '');
    await page.click('.blueprint-edge-label-save');
    ab = (await board()).edges.find((e) => e.id === abId);
    expectEqual(ab.label, null, 'label cleared');
    expectEqual(ab.style.stroke, '#cbd5e1', 'cable colour kept');
    await page.locator(`.graph-edge[data-id="${abId}"] .graph-edge-hit`).dispatchEvent('dblclick');
    await page.waitForSelector('.blueprint-edge-label-modal-panel');
    await page.click('.blueprint-edge-label-delete');
    check(!(await board()).edges.some((e) => e.id === abId), 'connection deleted');

    // ---- Backspace in a node's field edits the field and deletes nothing
    await page.click('.graph-node[data-id="b"] .test-note-title');
    await page.click('.graph-node[data-id="b"] .test-note-text');
    await page.keyboard.type('xyz');
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => window.mireloBoard().nodes.find((n) => n.id === 'b')?.data.text === 'xy');
    expectEqual((await board()).nodes.length, 5, 'Backspace in a field deleted nothing');

    // ---- resizing stops at the minimum
    await page.click('.graph-node[data-id="a"] .test-note-title');
    const grip = centre(await boxOf('.graph-node[data-id="a"] [data-grip="br"]'));
    await drag(grip, { x: grip.x - 400, y: grip.y - 400 });
    const resized = await node('a');
    expectEqual([resized.style.width, resized.style.height], [140, 100], 'resize stops at the minimum');

    // ---- the minimap pans
    v0 = await view();
    const mini = await boxOf('.graph-minimap');
    await page.mouse.click(mini.x + 10, mini.y + 10);
    v1 = await view();
    check(v1.x !== v0.x || v1.y !== v0.y, 'minimap click pans');
    expectEqual(v1.zoom, v0.zoom, 'minimap keeps the zoom');

    check(errors.length === 0, errors.join('\n'));
  } finally {
    await browser.close();
    server.close();
  }
});
