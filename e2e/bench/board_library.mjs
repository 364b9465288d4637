// Board library benchmark (not a test): the standard manuscript (40 chapters) and 500 wiki
// entries in Chromium against mirelo-server. Times (1) a library load from the last of its nine
// answers to the rows in the page and to the frame after (painted), with the script time of the
// whole load (the browser's ScriptDuration, focus event to painted), and (2) closing and opening
// the characters section (150 entries), click to frame and its script time. The budgets apply
// to the script times.
//   node e2e/bench/board_library.mjs --dist build/ui-dist --server build/server/mirelo-server [--rounds 10]
import { randomUUID } from 'node:crypto';
import { parseArgs, launch } from '../harness.mjs';
import { serveApp, signInThroughBook, visit } from '../app.mjs';
import { standardManuscript } from './manuscript.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds || 10);
// Per wiki section: how many entries (500 in all).
const sections = { wiki_characters: 150, wiki_locations: 100, power_systems: 50, wiki_factions: 50, wiki_bestiary: 50,
  wiki_flora: 50, wiki_artifacts: 25, wiki_free_notes: 25 };
const budgets = { painted: 60, toggle: 16 };

const { server, anonKey, api } = await serveApp(args);
const browser = await launch();

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: +s[Math.floor(s.length / 2)].toFixed(1), p95: +s[Math.floor(s.length * 0.95)].toFixed(1), max: +s[s.length - 1].toFixed(1) };
};

let broken = 0;
try {
  const owner = await api('POST', '/auth/v1/signup', { email: 'bench_library@example.com', password: 'secret-123', data: { username: 'bench_library' } });
  const token = owner.access_token;
  const [project] = await api('POST', '/rest/v1/projects', { title: 'Bench', user_id: owner.user.id }, token);
  const chapters = standardManuscript(args);
  for (const c of chapters)
    await api('POST', '/rest/v1/chapters', { project_id: project.id, user_id: owner.user.id, title: c.title, order_index: c.order_index, content: c.content }, token);
  for (const [table, count] of Object.entries(sections)) {
    const rows = [];
    for (let k = 0; k < count; ++k) {
      const row = { id: randomUUID(), project_id: project.id, name: `${table} ${k} Ñandú` };
      if (table !== 'power_systems') row.user_id = owner.user.id;
      if (table === 'wiki_free_notes') { delete row.name; row.title = `Note ${k}`; }
      if (table === 'wiki_characters') row.role = 'Pilot';
      rows.push(row);
    }
    await api('POST', `/rest/v1/${table}`, rows, token);
  }
  const total = chapters.length + Object.values(sections).reduce((a, b) => a + b, 0);

  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  page.on('pageerror', (e) => console.error('page error: ' + e));
  await page.addInitScript((key) => {
    window.__MIRELO_BACKEND__ = { anonKey: key };
    localStorage.setItem('hideWelcomeModal', 'true');
    // The arrival (body read) of the latest library answer.
    const tables = ['wiki_characters', 'wiki_locations', 'power_systems', 'wiki_factions', 'wiki_bestiary', 'wiki_flora', 'wiki_artifacts', 'wiki_free_notes', 'chapters'];
    const pageFetch = window.fetch.bind(window);
    window.fetch = async (...a) => {
      const response = await pageFetch(...a);
      const url = String(a[0] && a[0].url ? a[0].url : a[0]);
      if (tables.some((t) => url.includes(`/rest/v1/${t}?`)) && url.includes('select=')) {
        const body = await response.clone().arrayBuffer();
        window.__lastAnswer = performance.now();
        return new Response(body, { status: response.status, headers: response.headers });
      }
      return response;
    };
  }, anonKey);
  await page.goto(server.url + '/');
  await signInThroughBook(page, 'bench_library');
  await visit(page, `/project/${project.id}`);
  await page.waitForSelector('.project-workspace-root');
  if (!(await page.$('.blueprint-view-root'))) await page.click('button[aria-label="Blueprint"]');
  await page.waitForFunction((n) => document.querySelectorAll('.wiki-library-row').length === n, total, { timeout: 30000 });

  // Script time (JavaScript and wasm) from the browser's own counter.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const scriptMs = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value * 1000;

  const patched = [];
  const painted = [];
  const loadScript = [];
  for (let round = 0; round < rounds; ++round) {
    // Regaining the window's focus loads the library again.
    const before = await scriptMs();
    const r = await page.evaluate((n) => new Promise((done) => {
      window.__lastAnswer = 0;
      let seenLoading = false;
      const observer = new MutationObserver(() => {
        if (document.querySelector('.blueprint-wiki-sidebar-note')) seenLoading = true;
        if (!seenLoading || document.querySelectorAll('.wiki-library-row').length !== n) return;
        const at = performance.now() - window.__lastAnswer;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => done({ patched: at, painted: performance.now() - window.__lastAnswer }), 0));
      });
      observer.observe(document.body, { childList: true, subtree: true });
      dispatchEvent(new FocusEvent('focus'));
    }), total);
    loadScript.push(await scriptMs() - before);
    patched.push(r.patched);
    painted.push(r.painted);
  }

  const toggleScript = [];
  for (let i = 0; i < rounds * 2; ++i) {
    const before = await scriptMs();
    await page.evaluate(() => new Promise((done) => {
      document.querySelector('.blueprint-wiki-section[data-category="personajes"] .blueprint-wiki-section-toggle').click();
      requestAnimationFrame(() => setTimeout(done, 0));
    }));
    toggleScript.push(await scriptMs() - before);
  }

  const toggles = await page.evaluate(async (n) => {
    const times = [];
    const toggle = () => document.querySelector('.blueprint-wiki-section[data-category="personajes"] .blueprint-wiki-section-toggle');
    for (let i = 0; i < n * 2; ++i) {
      const started = performance.now();
      toggle().click();
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      times.push(performance.now() - started);
    }
    return times;
  }, rounds);

  const p = stats(loadScript);
  const t = stats(toggleScript);
  console.log(`board library bench: ${chapters.length} chapters, ${total - chapters.length} wiki entries, ${rounds} rounds`);
  console.log(`  last answer to rows in the page (ms): ${JSON.stringify(stats(patched))}`);
  console.log(`  last answer to painted sidebar (ms): ${JSON.stringify(stats(painted))}`);
  console.log(`  script of a whole load, focus to painted (ms): ${JSON.stringify(p)} (budget ${budgets.painted})`);
  console.log(`  characters section closed or opened, click to frame (ms): ${JSON.stringify(stats(toggles))}`);
  console.log(`  script of a close or open (ms): ${JSON.stringify(t)} (budget ${budgets.toggle})`);
  if (p.median > budgets.painted) { console.log('  over budget: painted'); ++broken; }
  if (t.median > budgets.toggle) { console.log('  over budget: toggle'); ++broken; }
} finally {
  await browser.close();
  server.close();
}
process.exit(broken ? 1 : 0);
