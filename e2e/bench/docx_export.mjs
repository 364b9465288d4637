// Benchmark (not a test): the standard manuscript (150,000 words, 40 chapters) from the
// chapters' HTML to the .docx bytes, in Chromium, with the interface's own export code.
//   cmake --build build/ui-wasm --target mirelo-ui-docx-bench-dist   (built on demand)
//   node e2e/bench/docx_export.mjs --dist <build>/ui-dist-docx-bench [--chapters chapters.json] [--rounds 10]
// (without --chapters, the standard manuscript of manuscript.mjs)
import { readFileSync } from 'node:fs';
import { parseArgs, serve, launch } from '../harness.mjs';
import { standardManuscript } from './manuscript.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds || 10);
const chapters = args.chapters ? readFileSync(args.chapters, 'utf8') : JSON.stringify(standardManuscript());
const server = await serve(args.dist);
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(server.url + '/');
  await page.waitForFunction(() => window.mireloReady === true, null, { timeout: 30000 });
  const result = await page.evaluate(({ json, n }) => {
    window.docxBench(json);  // warm-up
    const times = [];
    let bytes = 0;
    for (let i = 0; i < n; ++i) {
      const r = window.docxBench(json);
      times.push(r.ms);
      bytes = r.bytes;
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], max: times[times.length - 1], bytes };
  }, { json: chapters, n: rounds });
  console.log(`chapters' HTML to .docx bytes (${rounds} rounds): median ${result.median.toFixed(1)} ms, ` +
              `slowest ${result.max.toFixed(1)} ms, file ${(result.bytes / 1024).toFixed(0)} KB`);
} finally {
  await browser.close();
  server.close();
}
