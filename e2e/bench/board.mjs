// Benchmark (not a test): the renderer with 500 keyed memoised nodes that share one stable
// handler (useEvent), in Chromium: mounting them, one node's label changing, one node moving to
// the front, a frame that writes every node's transform (useFrame) without a render, and
// unmounting them (then mounting again, ten times).
//   node e2e/bench/board.mjs --dist <build>/ui-dist-fixture [--rounds 100]
// Reports medians and 95th percentiles of the step's own time, the component renders, the
// DOM changes it made (MutationObserver records under the board) and the page listeners it
// added to elements (the renderer delegates: one per event type at the root, none per node),
// and checks them against the budgets below (exit 1 when a budget is broken).
import { parseArgs, serve, launch } from '../harness.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds || 100);
// Per step: time in ms (median), component renders, DOM changes and element listeners added (at most).
const budgets = {
  mount: { ms: 60, renders: 502, changes: 500, listeners: 4 },
  change: { ms: 4, renders: 2, changes: 1, listeners: 0 },
  move: { ms: 4, renders: 1, changes: 2, listeners: 0 },
  frame: { ms: 8, renders: 0, changes: 500, listeners: 0 },
  unmount: { ms: 30, renders: 1, changes: 500, listeners: 0 },
};

const server = await serve(args.dist, args.server);
const browser = await launch();
let broken = 0;
try {
  const page = await browser.context.newPage();
  // Counts listeners added to elements (window and document ones are not the renderer's).
  await page.addInitScript(() => {
    const add = EventTarget.prototype.addEventListener;
    window.__elementListeners = 0;
    EventTarget.prototype.addEventListener = function (...args) {
      if (this instanceof Element) ++window.__elementListeners;
      return add.apply(this, args);
    };
  });
  await page.goto(server.url + '/?board');
  await page.waitForFunction(() => window.mireloReady === true, null, { timeout: 30000 });
  const result = await page.evaluate(async (n) => {
    let delivered = 0;  // records handed to the callback before they could be taken
    const observer = new MutationObserver((records) => { delivered += records.length; });
    observer.observe(document.getElementById('board'), { childList: true, subtree: true, attributes: true, characterData: true });
    const nextFrame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    const step = async (name) => {
      observer.takeRecords();
      delivered = 0;
      const listenersBefore = window.__elementListeners;
      window.mireloBoard(name);
      const listeners = window.__elementListeners - listenersBefore;
      const r = window.mireloBoardResult;
      if (name === 'frame') await nextFrame();
      const changes = delivered + observer.takeRecords().length;
      const ms = name === 'frame' ? window.mireloBoardWriteMs : r.ms;
      if (name !== 'frame') await nextFrame();
      return { ms, renders: r.renders, changes, listeners };
    };
    const out = { mount: [await step('mount')], change: [], move: [], frame: [], unmount: [] };
    if (document.querySelectorAll('#board .board-node').length !== 500) throw new Error('board not mounted');
    for (let i = 0; i < 10; ++i) { await step('change'); await step('move'); await step('frame'); }  // warm-up
    for (let i = 0; i < n; ++i) {
      out.change.push(await step('change'));
      out.move.push(await step('move'));
      out.frame.push(await step('frame'));
    }
    for (let i = 0; i < 10; ++i) {  // mounting again, for more than one sample
      out.unmount.push(await step('unmount'));
      out.mount.push(await step('mount'));
    }
    return out;
  }, rounds);
  const stats = (a, k) => {
    const s = a.map((x) => x[k]).sort((x, y) => x - y);
    return { median: s[Math.floor(s.length / 2)], p95: s[Math.min(s.length - 1, Math.floor(s.length * 0.95))], max: s[s.length - 1] };
  };
  console.log(`500 keyed memoised nodes, ${rounds} rounds`);
  console.log('step    time median / p95 (budget)      renders (budget)   DOM changes (budget)   listeners added (budget)');
  for (const [name, samples] of Object.entries(result)) {
    const t = stats(samples, 'ms'), r = stats(samples, 'renders'), c = stats(samples, 'changes'), l = stats(samples, 'listeners');
    const b = budgets[name];
    const ok = t.median <= b.ms && r.max <= b.renders && c.max <= b.changes && l.max <= b.listeners;
    if (!ok) ++broken;
    console.log(`${name.padEnd(7)} ${t.median.toFixed(3)} / ${t.p95.toFixed(3)} ms (${b.ms})`.padEnd(40) +
                `${r.max} (${b.renders})`.padEnd(19) + `${c.max} (${b.changes})`.padEnd(23) +
                `${l.max} (${b.listeners})${ok ? '' : '  OVER BUDGET'}`);
  }
} finally {
  await browser.close();
  server.close();
}
process.exit(broken ? 1 : 0);
