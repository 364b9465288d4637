// Benchmark (not a test): opening a project that holds the standard manuscript (40 chapters,
// 150,000 words) in the chapter editor, in Chromium against mirelo-server; and a keystroke in
// long chapters.
//   node e2e/bench/manuscript_open.mjs --dist <build>/ui-dist --server <build>/server/mirelo-server
//     [--runs 5] [--words 10000,100000] [--profile DIR]
// Reports the interface's stored size (every asset brotli-compressed, as the desktop host keeps
// it); per opening, the time from the arrival of the backend's last answer (the chapters, then
// the project's row) to the painted, typable first chapter with its 40 rows and totals, and the
// longest hold of the script thread in between; per chapter length (--words, each made of the
// manuscript's chapters joined and repeated), a keystroke's handling and the next painted frame,
// and the same in a bare page holding one paragraph, then each chapter, in the browser's own
// editable element.
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { parseArgs, launch } from '../harness.mjs';
import { serveApp } from '../app.mjs';
import { standardManuscript } from './manuscript.mjs';

// Every file of the packed interface, brotli-compressed at the highest quality.
export function storedSize(dist) {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (!name.startsWith('.')) files.push(path);
    }
  };
  walk(dist);
  let raw = 0, stored = 0;
  const parts = [];
  for (const path of files) {
    const data = readFileSync(path);
    const packed = brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    raw += data.length;
    stored += packed;
    parts.push(`${path.slice(dist.length + 1)} ${(data.length / 1024).toFixed(0)}/${(packed / 1024).toFixed(1)}`);
  }
  return { raw, stored, parts };
}

const args = parseArgs(process.argv.slice(2));
const runs = Number(args.runs || 5);
const lengths = String(args.words || '10000,100000').split(',').map(Number).filter((n) => n > 0);
// --words gives the long chapters' lengths here, not the manuscript's.
const chapters = standardManuscript({ chapters: args.chapters });
const countWords = (html) => html.replace(/<[^>]*>/g, ' ').split(/\s+/).filter(Boolean).length;

{
  const size = storedSize(args.dist);
  console.log(`interface stored: ${(size.stored / 1024).toFixed(1)} KiB brotli (${(size.raw / 1024).toFixed(0)} KiB raw): ${size.parts.join(', ')}`);
}

const { server, api } = await serveApp(args);
const browser = await launch();
const stats = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.min(s.length - 1, Math.floor(s.length * 0.95))], max: s[s.length - 1] };
};
const ms = (x) => `${x.toFixed(1)} ms`;

try {
  const user = await api('POST', '/auth/v1/signup', { email: 'bench@example.com', password: 'secret-123', data: { username: 'bench' } });
  const token = user.access_token;
  const [project] = await api('POST', '/rest/v1/projects', { title: 'Standard manuscript', user_id: user.user.id }, token);
  await api('POST', '/rest/v1/chapters', chapters.map((c) => ({ project_id: project.id, user_id: user.user.id, title: c.title,
    order_index: c.order_index, content: c.content })), token);
  // Chapters of the asked lengths for the keystroke figures: the manuscript's chapters joined
  // (and repeated) up to the length.
  const longs = [];
  for (const words of lengths) {
    const [long] = await api('POST', '/rest/v1/projects', { title: `Long chapter ${words}`, user_id: user.user.id }, token);
    let html = '', count = 0;
    for (let i = 0; count < words; i = (i + 1) % chapters.length) {
      html += chapters[i].content;
      count += countWords(chapters[i].content);
    }
    await api('POST', '/rest/v1/chapters', { project_id: long.id, user_id: user.user.id, title: 'Long', order_index: 0, content: html }, token);
    longs.push({ id: long.id, words: count, html });
  }

  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  await page.goto(server.url + '/');
  await page.evaluate((session) => {
    localStorage.setItem('mirelo-auth-token', JSON.stringify(session));
    localStorage.setItem('hideWelcomeModal', 'true');
  }, user);
  // Watchers installed before the interface starts: the first frame showing the typable first
  // chapter with every row, and the gaps of the script thread.
  await page.addInitScript((count) => {
    const w = (window.__bench = { ready: 0, gaps: [] });
    const channel = new MessageChannel();
    let last = performance.now();
    channel.port1.onmessage = () => {
      const now = performance.now();
      w.gaps.push([last, now - last]);
      last = now;
      if (!w.ready && !w.off) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    // Both stop for the keystroke figures (w.off): the check reads the whole editor's text.
    const check = () => {
      if (w.seen || w.off) return;
      const editor = document.querySelector('.editor-page .editor-richtext');
      const total = document.querySelector('.editor-chapters-total');
      if (editor && editor.getAttribute('contenteditable') === 'true' && editor.textContent.length > 0 &&
          document.querySelectorAll('.editor-chapter-row').length === count && total && !/: 0$/.test(total.textContent)) {
        w.seen = performance.now();
        requestAnimationFrame(() => setTimeout(() => { w.ready = performance.now(); }, 0));
      }
    };
    new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  }, chapters.length);

  const open = async (id) => {
    await page.reload();
    await page.waitForSelector('.app-authenticated-shell', { timeout: 20000 });
    await page.evaluate((pid) => { history.pushState({}, '', `/project/${pid}`); dispatchEvent(new PopStateEvent('popstate')); }, id);
  };
  const figures = [];
  for (let i = 0; i < runs; ++i) {
    await open(project.id);
    await page.waitForFunction(() => window.__bench.ready, null, { timeout: 60000 });
    figures.push(await page.evaluate(() => {
      const entries = performance.getEntriesByType('resource');
      const list = entries.filter((e) => e.name.includes('/rest/v1/chapters?') && e.name.includes('project_id=')).pop();
      const row = entries.filter((e) => e.name.includes('/rest/v1/projects?') && e.name.includes('select=*')).pop();
      const b = window.__bench;
      const answered = Math.max(list.responseEnd, row ? row.responseEnd : 0);
      const longest = Math.max(0, ...b.gaps.filter(([start, gap]) => start + gap >= list.responseEnd && start <= b.ready).map(([, g]) => g));
      return { fromLast: b.ready - answered, fromChapters: b.ready - list.responseEnd, longest, bytes: list.transferSize,
        total: document.querySelector('.editor-chapters-total').textContent };
    }));
  }
  const words = chapters.reduce((n, c) => n + countWords(c.content), 0);
  console.log(`manuscript: ${chapters.length} chapters, about ${words} words; shown as "${figures[0].total}"; chapters answer ${(figures[0].bytes / 1024).toFixed(0)} KiB`);
  const a = stats(figures.map((f) => f.fromLast)), c = stats(figures.map((f) => f.fromChapters)), l = stats(figures.map((f) => f.longest));
  console.log(`open to a typable first chapter (${runs} runs): from the last backend answer median ${ms(a.median)}, max ${ms(a.max)}; from the chapters' answer median ${ms(c.median)}, max ${ms(c.max)}; longest script hold median ${ms(l.median)}, max ${ms(l.max)}`);

  // Each keystroke's handling (beforeinput, window capture to window bubble) and the next
  // painted frame after it.
  const watchKeys = () => {
    const b = (window.__keys = { handle: [], frame: [] });
    let t0 = 0;
    window.addEventListener('beforeinput', () => { t0 = performance.now(); }, true);
    window.addEventListener('beforeinput', () => {
      const t1 = performance.now();
      b.handle.push(t1 - t0);
      requestAnimationFrame(() => setTimeout(() => b.frame.push(performance.now() - t0), 0));
    }, false);
  };
  const typed = ' the quick brown fox jumps over the lazy dog again and again and once more for the figures';
  const typeKeys = async () => {
    for (const ch of typed) {
      await page.keyboard.type(ch);
      await new Promise((r) => setTimeout(r, 30));
    }
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  };

  // Keystrokes at the end of each long chapter: the handling of beforeinput (window capture to
  // window bubble: the edit, the word count, the statistics, the autosave scheduled) and the
  // next painted frame after it. Typed at 30 ms apart, so the live count and the toolbar redraw
  // in between, and a save goes after the last key.
  for (const long of longs) {
    await page.evaluate(() => { window.__bench.ready = 0; window.__bench.seen = 0; });
    await page.reload();
    await page.waitForSelector('.app-authenticated-shell', { timeout: 20000 });
    await page.evaluate((pid) => { history.pushState({}, '', `/project/${pid}`); dispatchEvent(new PopStateEvent('popstate')); }, long.id);
    await page.waitForSelector('.editor-page-title:text-is("Long")', { timeout: 60000 });
    await page.evaluate(() => { window.__bench.off = 1; });
    if (args.style) await page.addStyleTag({ content: args.style });  // --style CSS: a variant to compare
    const shown = await page.$eval('.editor-chapters-words', (e) => e.textContent);
    await page.click('.editor-page .editor-richtext');
    await page.keyboard.press('Control+End');
    await new Promise((r) => setTimeout(r, 500));
    await page.evaluate(watchKeys);
    // The browser's own counters over the typing (layouts, style recalculations and their
    // times), read before the first key and after the last key's frame: the part of the work
    // that grows with the chapter shows here even when the clock is noisy.
    const before = await metrics();
    const events = [];
    const collect = (e) => events.push(...e.value);
    cdp.on('Tracing.dataCollected', collect);
    await cdp.send('Tracing.start', { categories: 'devtools.timeline,blink' + (args.profile ? ',disabled-by-default-devtools.timeline.stack' : ''), transferMode: 'ReportEvents' });
    if (args.profile) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    await typeKeys();
    const after = await metrics();
    const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.end');
    await done;
    cdp.off('Tracing.dataCollected', collect);
    if (args.profile) {
      writeFileSync(join(args.profile, `keystrokes-${long.words}.trace.json`), JSON.stringify({ traceEvents: events }));
      // --profile DIR: the trace and the script's CPU profile over the typing, for the DevTools performance panel.
      const { profile } = await cdp.send('Profiler.stop');
      writeFileSync(join(args.profile, `keystrokes-${long.words}.cpuprofile`), JSON.stringify(profile));
    }
    await new Promise((r) => setTimeout(r, 1500));
    const keys = await page.evaluate(() => window.__keys);
    const h = stats(keys.handle), f = stats(keys.frame);
    console.log(`keystroke in a ${long.words}-word chapter (${shown}, ${keys.handle.length} keys): handling median ${ms(h.median)}, p95 ${ms(h.p95)}, max ${ms(h.max)}; to the next painted frame median ${ms(f.median)}, p95 ${ms(f.p95)}, max ${ms(f.max)}`);
    const per = (name, scale = 1) => ((after[name] - before[name]) * scale / typed.length);
    // The renderer's main thread per keystroke, by the timeline's own event names (an event
    // inside another of the same thread counts in its parent only).
    const main = events.find((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain' &&
      events.some((x) => x.pid === e.pid && x.name === 'Layout'));
    const spans = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur > 0)
      .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const byName = new Map();
    let end = 0;
    for (const e of spans) {
      if (e.ts < end) continue;  // nested
      end = e.ts + e.dur;
      if (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') { end = 0; continue; }
      byName.set(e.name, (byName.get(e.name) || 0) + e.dur / 1000);
    }
    const split = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([n, t]) => `${n} ${(t / typed.length).toFixed(2)}`).join(', ');
    console.log(`  main thread per keystroke (ms): ${split}`);
    console.log(`  per keystroke: ${per('LayoutCount').toFixed(2)} layouts (${per('LayoutDuration', 1000).toFixed(2)} ms), ${per('RecalcStyleCount').toFixed(2)} style recalculations (${per('RecalcStyleDuration', 1000).toFixed(2)} ms), script ${per('ScriptDuration', 1000).toFixed(2)} ms, task ${per('TaskDuration', 1000).toFixed(2)} ms`);
    // The save after the last key holds every word typed.
    const [row] = await api('GET', `/rest/v1/chapters?project_id=eq.${long.id}&select=content`, undefined, token);
    const saved = countWords(row.content);
    const want = long.words + typed.trim().split(/\s+/).length;
    console.log(`  saved after the last key: ${saved} words (${saved === want ? 'every word' : `expected ${want}`})`);
  }

  // The floor of the same figures: the browser's own editable element holding the same chapter
  // in a bare page, typed alike (the next frame waits for the display's next refresh, up to
  // 16.7 ms at 60 Hz, whatever the page does).
  const paragraph = chapters[0].content.match(/<p[^>]*>.*?<\/p>/s)[0];
  for (const long of [{ words: countWords(paragraph), html: paragraph }, ...longs]) {
    await page.goto('about:blank');
    await page.setContent(`<div contenteditable="true" style="max-width:800px;margin:auto">${long.html}</div>`);
    await page.evaluate(() => { if (window.__bench) window.__bench.off = 1; });
    if (args.style) await page.addStyleTag({ content: args.style });
    await page.click('[contenteditable]');
    await page.keyboard.press('Control+End');
    await new Promise((r) => setTimeout(r, 500));
    await page.evaluate(watchKeys);
    await typeKeys();
    const keys = await page.evaluate(() => window.__keys);
    const h = stats(keys.handle), f = stats(keys.frame);
    console.log(`bare editable element, ${long.words} words (${keys.handle.length} keys): handling median ${ms(h.median)}, p95 ${ms(h.p95)}; to the next painted frame median ${ms(f.median)}, p95 ${ms(f.p95)}, max ${ms(f.max)}`);
  }
} finally {
  await browser.close();
  server.close();
}
