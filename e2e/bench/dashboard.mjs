// Benchmark (not a test): the dashboard with 100 projects holding the standard manuscript
// (manuscript.mjs, its chapters spread over them), in Chromium against
// mirelo-server.
//   node e2e/bench/dashboard.mjs --dist <build>/ui-dist --server <build>/server/mirelo-server
// Reports: the time from the catalog's answers to the painted dashboard; the longest the
// script thread was held while the word totals were counted, and the time to count all 100;
// the script time per pointer move (one move per frame) while dragging the carousel, and per
// frame with the render that move causes.
import { parseArgs, launch } from '../harness.mjs';
import { serveApp } from '../app.mjs';
import { standardManuscript } from './manuscript.mjs';

const args = parseArgs(process.argv.slice(2));
const chapters = standardManuscript(args);

const { server, api } = await serveApp(args);
const browser = await launch();
const stats = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
};
const ms = (x) => `${x.toFixed(1)} ms`;

try {
  const user = await api('POST', '/auth/v1/signup', { email: 'bench@example.com', password: 'secret-123', data: { username: 'bench' } });
  const token = user.access_token;
  const projects = [];
  for (let i = 0; i < 100; ++i) {
    const [p] = await api('POST', '/rest/v1/projects', { title: `Project ${i + 1}`, genre: 'Bench', user_id: user.user.id }, token);
    projects.push(p);
  }
  let totalWords = 0;
  for (let c = 0; c < chapters.length; ++c) {
    const project = projects[Math.floor(c * projects.length / chapters.length)];
    await api('POST', '/rest/v1/chapters', { project_id: project.id, user_id: user.user.id, title: chapters[c].title,
      order_index: chapters[c].order_index, content: chapters[c].content }, token);
    totalWords += chapters[c].content.replace(/<[^>]*>/g, '').split(/\s+/).filter(Boolean).length;
  }

  const page = await browser.context.newPage();
  if (args.verbose) {
    page.on('console', (m) => { if (m.text().startsWith('{')) console.log('page:', m.text()); });
    await page.addInitScript(() => { window.__benchVerbose = true; });
  }
  await page.goto(server.url + '/');
  await page.evaluate((session) => localStorage.setItem('mirelo-auth-token', JSON.stringify(session)), user);
  // Watchers installed before the interface starts: the first frame with all cards painted,
  // the longest gap of the script thread, the first frame whose cards show word totals.
  await page.addInitScript(() => {
    const w = (window.__bench = { inserted: 0, painted: 0, totals: 0, gaps: [], watching: true });
    const channel = new MessageChannel();
    let last = performance.now();
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (w.watching) w.gaps.push([last, now - last]);
      last = now;
      if (w.watching) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    const check = () => {
      if (!w.inserted && document.querySelectorAll('.dashboard-carousel .carousel-slide').length === 101 && document.querySelector('.dashboard-project-card')) {
        w.inserted = performance.now();
        requestAnimationFrame(() => setTimeout(() => { w.painted = performance.now(); }, 0));
      }
      if (!w.totals && [...document.querySelectorAll('.project-card-meta-words')].some((e) => !/^0 /.test(e.textContent)))
        requestAnimationFrame(() => { w.totals = performance.now(); w.watching = false; });
    };
    new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
    w.longTasks = [];
    try {
      new PerformanceObserver((list) => { for (const e of list.getEntries()) w.longTasks.push([Math.round(e.startTime), Math.round(e.duration)]); })
        .observe({ type: 'longtask', buffered: true });
    } catch { /* no long-task timing */ }
  });
  await page.reload();
  await page.waitForFunction(() => window.__bench.painted && window.__bench.totals, null, { timeout: 60000 });
  const load = await page.evaluate(() => {
    const entries = performance.getEntriesByType('resource');
    const catalog = entries.filter((e) => e.name.includes('/rest/v1/projects?'));
    const chapters = entries.filter((e) => e.name.includes('/rest/v1/chapters?'));
    const b = window.__bench;
    const catalogEnd = Math.max(...catalog.slice(0, 2).map((e) => e.responseEnd));
    const chaptersEnd = chapters.length ? chapters[0].responseEnd : 0;
    const during = b.gaps.filter(([start, gap]) => start + gap >= chaptersEnd && start <= b.totals).map(([, gap]) => gap);
    if (window.__benchVerbose) console.log(JSON.stringify({ catalog: catalog.map((e) => [Math.round(e.startTime), Math.round(e.responseEnd)]), chapters: chapters.map((e) => [Math.round(e.startTime), Math.round(e.responseEnd)]), inserted: Math.round(b.inserted), painted: Math.round(b.painted), totals: Math.round(b.totals), longTasks: b.longTasks }));
    return { inserted: b.inserted - catalogEnd, painted: b.painted - catalogEnd, totals: b.totals - chaptersEnd, longest: Math.max(...during),
      bytes: chapters.length ? chapters[0].transferSize : 0 };
  });
  console.log(`projects: 100, chapters: ${chapters.length}, words: ${totalWords}`);
  console.log(`dashboard painted ${ms(load.painted)} after the catalog's answers arrived (its nodes were in the page after ${ms(load.inserted)})`);
  console.log(`word totals: shown ${ms(load.totals)} after the chapters' answer; longest hold of the script thread meanwhile ${ms(load.longest)}`);

  // Drag the owned carousel: one pointer move per frame; script time of each move's handlers.
  const drag = await page.evaluate(async () => {
    const root = document.querySelector('.dashboard-carousel');
    const box = root.getBoundingClientRect();
    const y = box.top + box.height / 2;
    let startX = box.left + box.width / 2;
    const times = [], frames = [];
    let t0 = 0;
    window.addEventListener('pointermove', () => { t0 = performance.now(); }, true);
    window.addEventListener('pointermove', () => { times.push(performance.now() - t0); }, false);
    const ev = (type, x) => new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1,
      pointerType: 'mouse', button: 0, buttons: type === 'pointerup' ? 0 : 1 });
    const frame = () => new Promise((ok) => requestAnimationFrame(ok));
    // Once the drag holds the pointer, its events go to the carousel itself.
    const target = root;
    target.dispatchEvent(ev('pointerdown', startX));
    let x = startX;
    let previous = await frame();
    const perFrame = [];
    for (let i = 0; i < 240; ++i) {
      x -= 25;  // 30 slides to the left over 240 frames
      // A frame callback registered before the move marks the frame's start; the one awaited
      // after it runs after the interface's render of that frame.
      let frameStart = 0;
      requestAnimationFrame(() => { frameStart = performance.now(); });
      target.dispatchEvent(ev('pointermove', x));
      const [now, end] = await new Promise((ok) => requestAnimationFrame((stamp) => ok([stamp, performance.now()])));
      frames.push(now - previous);
      perFrame.push(times[times.length - 1] + (end - frameStart));
      previous = now;
    }
    target.dispatchEvent(ev('pointerup', x));
    return { times, frames, perFrame };
  });
  const d = stats(drag.times), f = stats(drag.frames), pf = stats(drag.perFrame);
  console.log(`drag: script per move median ${ms(d.median)}, p95 ${ms(d.p95)}, max ${ms(d.max)} (${drag.times.length} moves); script per frame (move and render) median ${ms(pf.median)}, p95 ${ms(pf.p95)}, max ${ms(pf.max)}; frame interval median ${ms(f.median)}, p95 ${ms(f.p95)}`);
} finally {
  await browser.close();
  server.close();
}
