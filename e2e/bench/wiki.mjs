// Wiki benchmark (not a test): a section of 1,000 entries in Chromium against mirelo-server.
// Times (1) from the list answer's arrival to the rows in the page and to the frame after
// (painted), and (2) the search filter per keystroke, from the input event to the patched
// list.
//   node e2e/bench/wiki.mjs --dist build/ui-dist --server build/server/mirelo-server [--entries 1000]
import { randomUUID } from 'node:crypto';
import { parseArgs, launch } from '../harness.mjs';
import { serveApp, signInThroughBook, visit } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));
const entries = Number(args.entries || 1000);
const { server, anonKey, api } = await serveApp(args);
const browser = await launch();

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)].toFixed(1), p95: s[Math.floor(s.length * 0.95)].toFixed(1), max: s[s.length - 1].toFixed(1) };
};

try {
  const owner = await api('POST', '/auth/v1/signup', { email: 'bench@example.com', password: 'secret-123', data: { username: 'bench_wiki' } });
  const [project] = await api('POST', '/rest/v1/projects', { title: 'Bench', user_id: owner.user.id }, owner.access_token);
  for (let i = 0; i < entries; i += 100) {
    const batch = [];
    for (let k = i; k < Math.min(entries, i + 100); ++k)
      batch.push({ id: randomUUID(), project_id: project.id, user_id: owner.user.id, name: `Faction ${k} Ñandú`, motto: `Motto ${k}` });
    await api('POST', '/rest/v1/wiki_factions', batch, owner.access_token);
  }

  const page = await browser.context.newPage();
  page.on('pageerror', (e) => console.error('page error: ' + e));
  await page.addInitScript((key) => {
    window.__MIRELO_BACKEND__ = { anonKey: key };
    localStorage.setItem('hideWelcomeModal', 'true');
    // When the factions list answer has arrived (its body read), note the time.
    const pageFetch = window.fetch.bind(window);
    window.fetch = async (...a) => {
      const response = await pageFetch(...a);
      const url = String(a[0] && a[0].url ? a[0].url : a[0]);
      if (url.includes('/rest/v1/wiki_factions?') && url.includes('select=')) {
        const body = await response.clone().arrayBuffer();
        window.__listArrived = performance.now();
        return new Response(body, { status: response.status, headers: response.headers });
      }
      return response;
    };
  }, anonKey);
  await page.goto(server.url + '/');
  await signInThroughBook(page, 'bench_wiki');
  await visit(page, `/project/${project.id}`);
  await page.waitForSelector('.project-workspace-root');
  await page.click('button[aria-label="Wiki"]');
  await page.waitForSelector('.wiki-view-root');

  const paints = [];
  const patches = [];
  for (let round = 0; round < 5; ++round) {
    // Each visit of the section loads its list afresh.
    await page.click('.wiki-rail-btn[aria-label="Flora"]');
    await page.waitForSelector('.wiki-module[data-section="flora"]');
    const painted = await page.evaluate((n) => new Promise((done) => {
      window.__listArrived = 0;
      const finish = (v) => { observer.disconnect(); done(v); };
      // The list is patched when the rows are in the page; painted at the frame after.
      const observer = new MutationObserver(() => {
        if (!window.__listArrived || document.querySelectorAll('.wiki-list-row').length !== n) return;
        const patched = performance.now() - window.__listArrived;
        observer.disconnect();
        requestAnimationFrame(() => done({ patched, painted: performance.now() - window.__listArrived }));
      });
      observer.observe(document.body, { childList: true, subtree: true });
      setTimeout(() => finish({ patched: -1, painted: -1, rows: document.querySelectorAll('.wiki-list-row').length }), 20000);
      document.querySelector('.wiki-rail-btn[aria-label="Groups / Factions"]').click();
    }), entries);
    paints.push(painted.painted);
    patches.push(painted.patched);
  }

  const keys = await page.evaluate(async (n) => {
    const input = document.querySelector('.wiki-search-input');
    const times = [];
    // The interface renders a state change at the next frame: the time runs from the input
    // event to the end of that frame's work (the next task after it).
    const typeText = async (text) => {
      for (const ch of text) {
        const started = performance.now();
        input.value += ch;
        input.dispatchEvent(new InputEvent('input', { bubbles: true, data: ch, inputType: 'insertText' }));
        await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
        times.push(performance.now() - started);
      }
    };
    const clear = async () => {
      input.value = '';
      input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward' }));
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      await new Promise((done) => setTimeout(done, 50));
    };
    for (const q of ['faction 9', 'ñandú', 'FACTION 12', 'motto']) { await typeText(q); await clear(); }
    return times;
  }, entries);

  console.log(`wiki bench: ${entries} entries`);
  console.log(`  list in the page after its answer (ms, 5 loads): ${JSON.stringify(stats(patches))}`);
  console.log(`  list painted after its answer (ms, 5 loads): ${JSON.stringify(stats(paints))}`);
  console.log(`  search, input event to patched list (ms, ${keys.length} keystrokes): ${JSON.stringify(stats(keys))}`);
} finally {
  await browser.close();
  server.close();
}
