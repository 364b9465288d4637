// The cost of one pomodoro tick in Chromium: script time from the one-second clock's callback to
// the end of the render it causes, with the pomodoro tab open and the top bar's countdown
// mounted. Time is compressed: the page's 1,000 ms interval fires every 25 ms and each firing
// moves the page's clock on by one second first, so every tick changes what is shown.
//
//   node e2e/bench/pomodoro_tick.mjs --dist build/ui-dist --server build/server/mirelo-server [--ticks 300]
import { parseArgs, serve, launch } from '../harness.mjs';
import { signUp, createProject, openProjectFromDashboard as openProject } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));
const ticks = Number(args.ticks || 300);

// Installed before the interface's script: wraps the one-second interval and the animation
// frames so that each tick's callback and the frame work that follows it are timed.
const instrument = () => {
  const realNow = Date.now.bind(Date);
  let shift = 0;
  Date.now = () => realNow() + shift;
  const bench = (window.__tickBench = { armed: false, samples: [], current: null });
  const pageSetInterval = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => {
    if (ms !== 1000) return pageSetInterval(fn, ms, ...rest);
    return pageSetInterval(() => {
      if (bench.armed) {
        shift += 1000;
        if (bench.current) bench.samples.push(bench.current);
        const t0 = performance.now();
        fn();
        bench.current = { tick: performance.now() - t0, frames: 0 };
      } else {
        fn();
      }
    }, bench.armed || window.__tickBenchFast ? 25 : ms);
  };
  const pageRaf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => pageRaf((time) => {
    const t0 = performance.now();
    fn(time);
    if (bench.current) bench.current.frames += performance.now() - t0;
  });
};

const server = await serve(args.dist, args.server, { required: true });
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.addInitScript(instrument);
  await page.goto(server.url + '/');
  await signUp(page, 'tick_bench');
  const projectId = await createProject(page, 'Tick bench');
  // From here on the clock is compressed: reload so the shell's interval starts fast.
  await page.addInitScript(() => { window.__tickBenchFast = true; });
  await page.reload();
  await openProject(page, projectId, 'Pomodoro timer');
  await page.waitForFunction(() => document.querySelectorAll('.pomodoro-mode-pill').length === 3, null, { timeout: 15000 });
  await page.waitForFunction(() => document.querySelector('.pomodoro-clock').textContent === '25:00');
  await page.click('button[aria-label="Start"]');
  await page.evaluate(() => { window.__tickBench.armed = true; });
  await page.waitForFunction((n) => window.__tickBench.samples.length >= n + 20, ticks, { timeout: 120000, polling: 250 });
  const samples = (await page.evaluate(() => window.__tickBench.samples)).slice(20, 20 + ticks);
  const stats = (values) => {
    const v = [...values].sort((a, b) => a - b);
    const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
    return `median ${at(0.5).toFixed(3)} ms, p95 ${at(0.95).toFixed(3)} ms, max ${v[v.length - 1].toFixed(3)} ms`;
  };
  const clock = await page.textContent('.pomodoro-clock');
  console.log(`pomodoro tick over ${samples.length} ticks (clock now ${clock})`);
  console.log(`  whole tick (callback + render): ${stats(samples.map((s) => s.tick + s.frames))}`);
  console.log(`  interval callback:              ${stats(samples.map((s) => s.tick))}`);
  console.log(`  frames after it:               ${stats(samples.map((s) => s.frames))}`);
} finally {
  await browser.close();
  server.close();
}
