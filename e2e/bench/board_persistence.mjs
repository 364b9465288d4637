// Benchmark (not a test): the board's own script work around its record, in Chromium on the board
// canvas's test page: (1) building the row's write (the JSON body) of a 500-node, 600-edge board,
// and (2) a chapter-card refresh over the standard manuscript (manuscript.mjs:
// 40 chapters, 150,000 words), one card per chapter: reading the chapters answer and updating
// the cards, once with every card out of date and then with every card current (the refresh an
// idle board runs every three seconds).
//   node e2e/bench/board_persistence.mjs --dist <build>/ui-dist-canvas
//     [--rounds 50]
// Budgets: the write <= 20 ms, a refresh <= 30 ms (medians); exit 1 when one is broken.
import { randomUUID } from 'node:crypto';
import { parseArgs, serve, launch } from '../harness.mjs';
import { standardManuscript } from './manuscript.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds || 50);
const chapters = standardManuscript(args);
// The chapters answer as the backend sends it: id, title, order_index, content.
const answer = JSON.stringify(chapters.map((c) => ({ id: randomUUID(), title: c.title, order_index: c.order_index, content: c.content })));

const server = await serve(args.dist, args.server);
const browser = await launch();
let broken = 0;
try {
  const page = await browser.context.newPage();
  await page.goto(server.url + '/?bench');
  await page.waitForFunction(() => window.mireloReady === true, null, { timeout: 60000 });
  const result = await page.evaluate(({ n, body }) => {
    const write = [];
    for (let i = 0; i < n + 5; ++i) {
      window.mireloBenchWrite();
      if (i >= 5) write.push(window.mireloWriteMs);
    }
    window.mireloBenchRefresh(body);  // every card out of date
    const first = { ms: window.mireloRefreshMs, changed: window.mireloRefreshChanged };
    const idle = [];
    for (let i = 0; i < n; ++i) {
      window.mireloBenchRefresh(body);
      if (window.mireloRefreshChanged) throw new Error('a current card changed');
      idle.push(window.mireloRefreshMs);
    }
    const nodes = window.mireloBoard().nodes.length, edges = window.mireloBoard().edges.length;
    return { write, bytes: window.mireloWriteBytes, first, idle, nodes, edges };
  }, { n: rounds, body: answer });
  const stats = (a) => {
    const s = [...a].sort((x, y) => x - y);
    return { median: +s[Math.floor(s.length / 2)].toFixed(2), p95: +s[Math.min(s.length - 1, Math.floor(s.length * 0.95))].toFixed(2) };
  };
  const w = stats(result.write), r = stats(result.idle);
  console.log(`board write: ${result.nodes} nodes, ${result.edges} edges, ${(result.bytes / 1024).toFixed(0)} KiB of JSON`);
  console.log(`  build the write (ms, ${rounds} rounds): median ${w.median}, p95 ${w.p95} (budget 20)`);
  console.log(`chapter-card refresh: ${chapters.length} chapters, ${(answer.length / 1024).toFixed(0)} KiB answer`);
  console.log(`  every card out of date (ms): ${result.first.ms.toFixed(2)} (changed: ${result.first.changed}) (budget 30)`);
  console.log(`  every card current (ms, ${rounds} rounds): median ${r.median}, p95 ${r.p95} (budget 30)`);
  if (w.median > 20) { console.error('write over budget'); ++broken; }
  if (r.median > 30 || result.first.ms > 30) { console.error('refresh over budget'); ++broken; }
} finally {
  await browser.close();
  server.close();
}
process.exit(broken ? 1 : 0);
