// Benchmark (not a test): the rich-text editor on a 10,000-word chapter, in Chromium.
//   node e2e/bench/richtext.mjs --dist <build>/ui-dist-fixture [--chapter chapter.html] [--rounds 100]
// (without --chapter, a 10,000-word chapter of manuscript.mjs)
// Script time from a keystroke's event to the patched DOM (the editor's listener runs at the
// element; a window listener in the bubble phase marks the end) for typing mid-text, Enter,
// Backspace joining paragraphs and Ctrl+B on a word; and setContent of the chapter.
import { readFileSync } from 'node:fs';
import { parseArgs, serve, launch } from '../harness.mjs';
import { makeManuscript } from './manuscript.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds || 100);
const chapter = args.chapter ? readFileSync(args.chapter, 'utf8') : makeManuscript({ words: 10000, chapters: 1 })[0].content;
const server = await serve(args.dist, args.server);
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(server.url + '/?richtext');
  await page.waitForFunction(() => window.mireloReady === true, null, { timeout: 30000 });
  await page.evaluate(() => {
    window.__samples = [];
    // Only the event that does the work counts: beforeinput for text, Enter and Backspace,
    // keydown for a shortcut the editor handled (it cancels the default).
    const start = (e) => { window.__t0 = performance.now(); };
    const end = (e) => {
      if (window.__t0 === undefined) return;
      const ms = performance.now() - window.__t0;
      window.__t0 = undefined;
      if (e.type === 'beforeinput' || e.defaultPrevented) window.__samples.push(ms);
    };
    for (const type of ['beforeinput', 'keydown']) {
      window.addEventListener(type, start, true);
      window.addEventListener(type, end, false);
    }
  });
  const loads = [];
  for (let i = 0; i < 20; ++i) {
    await page.evaluate((h) => window.rtSetContent(h), chapter);
    loads.push(await page.evaluate(() => window.rtLoadMs));
  }
  const words = await page.evaluate(() => document.querySelector('#rt').innerText.split(/\s+/).filter(Boolean).length);
  if (args.nospellcheck) await page.evaluate(() => document.querySelector('#rt').setAttribute('spellcheck', 'false'));
  await page.click('#rt');
  // The caret into the middle of the chapter, in a paragraph's text.
  const midText = () => page.evaluate(() => {
    const ps = [...document.querySelectorAll('#rt p')];
    const p = ps.slice(Math.floor(ps.length / 2)).find((x) => x.textContent.length > 10);
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    const t = walker.nextNode();
    const o = Math.min(5, t.length);
    getSelection().setBaseAndExtent(t, o, t, o);
    return new Promise((ok) => setTimeout(ok, 0));
  });
  const measure = async (name, act) => {
    await page.evaluate(() => { window.__samples = []; });
    for (let i = 0; i < rounds; ++i) await act(i);
    const s = await page.evaluate(() => window.__samples);
    const sorted = [...s].sort((a, b) => a - b);
    return { name, n: s.length, median: sorted[Math.floor(sorted.length / 2)], p95: sorted[Math.floor(sorted.length * 0.95)] };
  };
  await midText();
  const results = [];
  results.push(await measure('typing mid-text', async () => { await page.keyboard.type('x'); }));
  await midText();
  results.push(await measure('Enter', async () => { await page.keyboard.press('Enter'); }));
  results.push(await measure('Backspace joining paragraphs', async () => {
    await page.keyboard.press('Enter');
    await page.evaluate(() => { window.__samples.pop(); });  // only the joins count
    await page.keyboard.press('Backspace');
  }));
  await midText();
  results.push(await measure('Ctrl+B on a word', async () => {
    await page.keyboard.press('Control+Shift+ArrowRight');
    await page.keyboard.press('Control+b');
    await page.keyboard.press('ArrowRight');
  }));
  const sortedLoads = [...loads].sort((a, b) => a - b);
  const f = (x) => x.toFixed(3) + ' ms';
  console.log(`chapter: ${chapter.length} bytes, ${words} words, rounds: ${rounds}`);
  for (const r of results) console.log(`${r.name}: median ${f(r.median)}, p95 ${f(r.p95)} (${r.n} samples)`);
  console.log(`setContent: median ${f(sortedLoads[10])}, p95 ${f(sortedLoads[18])}, first ${f(loads[0])}`);
} finally {
  await browser.close();
  server.close();
}
