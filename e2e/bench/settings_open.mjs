// Settings benchmark (not a test), in Chromium against mirelo-server on the product interface:
// (1) from the click on "Settings" to the painted dialog with its first section, without and
// with a project open (median of 20 openings each); (2) the month calendar over a three-year
// writing history: reading and parsing the stored history, the cells, tones and tooltips, from
// the "mirelo_stats_updated" event to the patched calendar (the frame's wait left out).
//   node e2e/bench/settings_open.mjs --dist build/ui-dist --server build/server/mirelo-server [--rounds 20]
// --split 1 lists each calendar round as [event handler (read and parse), render] instead.
import { parseArgs, serve, launch } from '../harness.mjs';
import { signUp, rest } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds || 20);
const server = await serve(args.dist, args.server, { required: true });
const browser = await launch();

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)].toFixed(2), p95: s[Math.floor(s.length * 0.95)].toFixed(2), max: s[s.length - 1].toFixed(2) };
};

// Click -> the frame after the first section's content is in the page.
async function openTimes(page) {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const ms = await page.evaluate(() => new Promise((done) => {
      const button = [...document.querySelectorAll('.nav-menu-container button')].find((b) => b.textContent.includes('Settings'));
      const started = performance.now();
      const check = () => {
        const content = document.querySelector('.settings-modal-content');
        if (content && content.childElementCount > 0) requestAnimationFrame(() => done(performance.now() - started));
        else requestAnimationFrame(check);
      };
      button.click();
      requestAnimationFrame(check);
    }));
    times.push(ms);
    await page.click('.settings-modal-close');
    await page.waitForSelector('.settings-modal-panel', { state: 'detached' });
  }
  return times;
}

try {
  const page = await browser.context.newPage();
  await page.goto(server.url + '/');
  await signUp(page, 'bench_settings');
  await page.click('.welcome-modal-btn-secondary').catch(() => {});
  await page.waitForLoadState('networkidle');
  const withoutProject = await openTimes(page);

  const me = await rest(page, 'GET', '/rest/v1/projects?select=id&limit=1');
  const project = (await rest(page, 'POST', '/rest/v1/projects', { title: 'Bench', user_id: me.userId })).rows[0].id;
  await page.reload();
  await page.waitForLoadState('networkidle');
  await page.evaluate((id) => { history.pushState({}, '', '/project/' + id); dispatchEvent(new PopStateEvent('popstate')); }, project);
  await page.waitForSelector('.project-workspace-root');
  const withProject = await openTimes(page);

  // Three years of history, one entry a day.
  await page.evaluate(() => {
    const history = {};
    const d = new Date();
    for (let i = 0; i < 3 * 366; i++) {
      const key = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
      history[key] = (i * 37) % 2600;
      d.setDate(d.getDate() - 1);
    }
    localStorage.setItem('mirelo_writing_history', JSON.stringify(history));
  });
  await page.click('.nav-menu-container button:has-text("Settings")');
  await page.click('.settings-modal-nav-item[data-section="stats"]');
  await page.waitForSelector('.settings-calendar-cell');
  if (args.split) await page.evaluate(() => { window.__split = true; });
  const calendar = [];
  for (let i = 0; i < rounds; i++) {
    calendar.push(await page.evaluate((round) => new Promise((done) => {
      // A frame callback registered first marks the frame's start; one registered after the
      // event runs after the interface's own render in the same frame.
      let frameStart = 0;
      requestAnimationFrame(() => { frameStart = performance.now(); });
      const before = performance.now();
      const h = JSON.parse(localStorage.getItem('mirelo_writing_history'));
      const key = Object.keys(h)[0];
      h[key] = 100 + round;  // a real change, so the calendar is patched
      localStorage.setItem('mirelo_writing_history', JSON.stringify(h));
      const t0 = performance.now();
      window.dispatchEvent(new Event('mirelo_stats_updated'));
      const sync = performance.now() - t0;
      void before;
      requestAnimationFrame(() => done(window.__split ? [sync, performance.now() - frameStart] : sync + (performance.now() - frameStart)));
    }), i));
  }
  console.log(JSON.stringify({
    openWithoutProjectMs: stats(withoutProject),
    openWithProjectMs: stats(withProject),
    calendarThreeYearsMs: args.split ? calendar : stats(calendar),
  }));
} finally {
  await browser.close();
  server.close();
}
