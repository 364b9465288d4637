// Benchmark (not a test): the board canvas with 500 nodes and 600 edges, in Chromium.
//   node e2e/bench/canvas.mjs --dist <build>/ui-dist-canvas [--frames 120]
// Reports the first render (building every node and edge), and the script time of one frame of
// panning, of wheel zooming and of dragging a node: the event's handler plus the render it
// causes (run at once through window.mireloFlush), as medians and 95th percentiles.
import { parseArgs, serve, launch } from '../harness.mjs';

const args = parseArgs(process.argv.slice(2));
const frames = Number(args.frames || 120);
const server = await serve(args.dist, args.server);
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(server.url + '/?bench');
  await page.waitForFunction(() => window.mireloReady === true, null, { timeout: 60000 });
  await page.waitForFunction(() => window.mireloBoard().nodes.every((n) => n.width > 0), null, { timeout: 60000 });
  await page.waitForTimeout(200);
  const counts = await page.evaluate(() => ({
    nodes: document.querySelectorAll('.graph-node').length,
    edges: document.querySelectorAll('.graph-edge').length,
    firstRender: window.mireloFirstRender,
  }));
  const result = await page.evaluate(async (n) => {
    const root = document.querySelector('.graph-canvas');
    const pane = document.querySelector('.graph-pane');
    const r = root.getBoundingClientRect();
    const nextFrame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    const pointer = (target, type, x, y) => target.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerType: 'mouse',
    }));
    const stats = (a) => {
      const s = [...a].sort((x, y) => x - y);
      return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] };
    };
    const timed = async (start, step, end) => {
      const out = [];
      start();
      window.mireloFlush();
      await nextFrame();
      for (let i = 0; i < n; ++i) {
        const t0 = performance.now();
        step(i);
        window.mireloFlush();
        out.push(performance.now() - t0);
        await nextFrame();
      }
      end();
      window.mireloFlush();
      await nextFrame();
      return stats(out);
    };
    // Panning: drag the empty pane back and forth.
    const px = r.left + r.width - 30, py = r.top + 30;
    const pan = await timed(() => pointer(pane, 'pointerdown', px, py),
      (i) => pointer(window, 'pointermove', px - 5 - (i % 40) * 5, py + (i % 40) * 3),
      () => pointer(window, 'pointerup', px, py));
    // Wheel zoom around the middle, in and out.
    const wheel = await timed(() => {}, (i) => pane.dispatchEvent(new WheelEvent('wheel', {
      bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, deltaY: (i % 20) < 10 ? -60 : 60,
    })), () => {});
    // Dragging one node (selected first, as a writer would click it).
    const el = document.querySelector('.graph-node[data-id="n262"]');
    const b = el.getBoundingClientRect();
    const nx = b.left + 5, ny = b.top + 5;
    pointer(el, 'pointerdown', nx, ny);
    pointer(window, 'pointerup', nx, ny);
    window.mireloFlush();
    await nextFrame();
    const drag = await timed(() => pointer(el, 'pointerdown', nx, ny),
      (i) => pointer(window, 'pointermove', nx + 4 + i * 2, ny + 4 + i),
      () => pointer(window, 'pointerup', nx + 4 + n * 2, ny + 4 + n));
    return { pan, wheel, drag };
  }, frames);
  const f = (x) => x.toFixed(2) + ' ms';
  console.log(`nodes: ${counts.nodes}, edges: ${counts.edges}, frames per gesture: ${frames}`);
  console.log(`first render: ${f(counts.firstRender)}`);
  for (const [name, s] of Object.entries(result))
    console.log(`${name} frame (handler + render): median ${f(s.median)}, p95 ${f(s.p95)}`);
} finally {
  await browser.close();
  server.close();
}
