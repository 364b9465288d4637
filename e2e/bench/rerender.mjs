// Benchmark (not a test): time to re-render 1,000 keyed rows with 10 changed, in Chromium.
//   node e2e/bench/rerender.mjs --dist <build>/ui-dist-fixture [--rounds 200]
// Reports the renderer's own time (state change to patched DOM) and the time to the next
// painted frame, as medians and 95th percentiles.
import { parseArgs, serve, launch } from '../harness.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds || 200);
const server = await serve(args.dist, args.server);
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(server.url + '/?bench');
  await page.waitForFunction(() => window.mireloReady === true, null, { timeout: 30000 });
  const rows = await page.$$eval('#bench tr', (r) => r.length);
  const result = await page.evaluate(async (n) => {
    const update = [], frame = [];
    const nextFrame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    for (let i = 0; i < 20; ++i) { window.mireloBench(); await nextFrame(); }  // warm-up
    for (let i = 0; i < n; ++i) {
      const t0 = performance.now();
      window.mireloBench();
      update.push(window.mireloBenchResult);
      await nextFrame();
      frame.push(performance.now() - t0);
    }
    const stats = (a) => {
      const s = [...a].sort((x, y) => x - y);
      return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] };
    };
    return { update: stats(update), frame: stats(frame), changed: document.querySelectorAll('#bench td.col-label').length };
  }, rounds);
  const f = (x) => x.toFixed(3) + ' ms';
  console.log(`rows: ${rows}, rounds: ${rounds}`);
  console.log(`re-render (state change to patched DOM): median ${f(result.update.median)}, p95 ${f(result.update.p95)}`);
  console.log(`to the next frame (incl. style, layout, paint): median ${f(result.frame.median)}, p95 ${f(result.frame.p95)}`);
} finally {
  await browser.close();
  server.close();
}
