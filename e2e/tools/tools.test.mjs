// The writing tools in Chromium against the real server, on the product interface: the
// pomodoro (default modes, the running clock, the top bar's countdown and its pulse, resuming and
// pausing across reloads, the modes dialog), the name generator (history kept, Spanish names) and the
// height comparator (add, grow, delete, kept).
import { parseArgs, serve, launch, run, expectEqual } from '../harness.mjs';
import { signUp, rest, createProject, openProjectFromDashboard as openProject } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const seconds = (clock) => {
  const m = /^\[?(\d+):(\d\d)\]?$/.exec(clock);
  if (!m) throw new Error(`not a clock: ${clock}`);
  return Number(m[1]) * 60 + Number(m[2]);
};
async function waitForTexts(page, selector, expected, what) {
  try {
    await page.waitForFunction(({ selector, expected }) => JSON.stringify([...document.querySelectorAll(selector)]
      .map((e) => e.textContent.trim())) === JSON.stringify(expected), { selector, expected }, { timeout: 10000 });
  } catch {
    expectEqual(await texts(page, selector), expected, what);
  }
}
async function reloadInto(page, projectId, tab) {
  await page.reload();
  await openProject(page, projectId, tab);
}

await run('tools', async () => {
  const server = await serve(args.dist, args.server, { required: true });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('dialog', (d) => d.accept().catch(() => {}));
    await page.goto(server.url + '/');
    await signUp(page, 'tools_e2e');
    const projectId = await createProject(page, 'Tools e2e');

    // --- pomodoro: the three default modes, then the clock runs.
    await openProject(page, projectId, 'Pomodoro timer');
    await waitForTexts(page, '.pomodoro-mode-pill', ['Escritura', 'Descanso corto', 'Descanso largo'], 'default modes');
    await page.waitForFunction(() => document.querySelector('.pomodoro-clock').textContent === '25:00');
    await page.click('button[aria-label="Start"]');
    await page.waitForFunction(() => document.querySelector('.pomodoro-clock').textContent !== '25:00', null, { timeout: 5000 });

    // On another tab the top bar counts down.
    await page.click('.nav-menu-container button[aria-label="Name generator"]');
    await page.waitForSelector('.pomodoro-topbar-countdown');
    const first = await page.textContent('.pomodoro-topbar-countdown');
    await page.waitForFunction((f) => document.querySelector('.pomodoro-topbar-countdown').textContent !== f, first, { timeout: 5000 });

    // It pulses by its opacity alone, on a compositing layer of its own (so no other part of the
    // page is laid out or painted for it), and stands still for a writer who asked for less motion.
    const pulse = () => page.$eval('.pomodoro-topbar-countdown--running', (el) => ({
      willChange: getComputedStyle(el).willChange,
      animates: el.getAnimations().map((a) => [...new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)
        .filter((p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p))))]),
    }));
    expectEqual(await pulse(), { willChange: 'opacity', animates: [['opacity']] }, 'the running countdown pulse');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expectEqual(await pulse(), { willChange: 'auto', animates: [] }, 'the countdown under reduced motion');
    await page.emulateMedia({ reducedMotion: 'no-preference' });

    // Reload and reopen: still running, within 2 s of the stored end.
    await reloadInto(page, projectId, 'Pomodoro timer');
    await page.waitForSelector('button[aria-label="Pause"]', { timeout: 10000 });
    // The stored state shows Pause at once; the clock reads "--:--" until the row arrives.
    await page.waitForFunction(() => /^\d+:\d\d$/.test(document.querySelector('.pomodoro-clock').textContent), null, { timeout: 10000 });
    const stored = await rest(page, 'GET', '/rest/v1/pomodoro_state?select=end_timestamp,is_running');
    expectEqual(stored.rows[0].is_running, true, 'stored as running');
    const left = (Date.parse(stored.rows[0].end_timestamp) - Date.now()) / 1000;
    const shown = seconds(await page.textContent('.pomodoro-clock'));
    if (Math.abs(shown - left) > 2) throw new Error(`clock ${shown} s, stored end ${left.toFixed(1)} s away`);

    // Pause, reload: paused at the same time.
    await page.click('button[aria-label="Pause"]');
    await page.waitForSelector('button[aria-label="Start"]');
    const paused = await page.textContent('.pomodoro-clock');
    await reloadInto(page, projectId, 'Pomodoro timer');
    await page.waitForSelector('button[aria-label="Start"]');
    await page.waitForFunction((p) => document.querySelector('.pomodoro-clock').textContent === p, paused, { timeout: 10000 });

    // The modes dialog: add, rename, move, delete; all kept.
    await page.click('.pomodoro-open-config-btn');
    await page.waitForSelector('#pomodoro-settings-title');
    const newName = page.locator('.pomodoro-new-mode-box .pomodoro-field-name');
    await newName.fill('Lectura');
    await page.click('.pomodoro-add-mode-btn');
    await page.waitForFunction(() => document.querySelectorAll('.pomodoro-mode-card').length === 4, null, { timeout: 10000 });
    await page.locator('.pomodoro-mode-card .pomodoro-field-name').nth(0).fill('Escritura larga');
    await page.locator('.pomodoro-save-mode-btn').nth(0).click();
    await waitForTexts(page, '.pomodoro-mode-pill', ['Escritura larga', 'Descanso corto', 'Descanso largo', 'Lectura'], 'renamed');
    await page.locator('.pomodoro-mode-card button[aria-label="Move down"]').nth(0).click();
    await waitForTexts(page, '.pomodoro-mode-pill', ['Descanso corto', 'Escritura larga', 'Descanso largo', 'Lectura'], 'moved down');
    await page.waitForFunction(() => !document.querySelector('.pomodoro-save-mode-btn').disabled);
    await page.locator('.pomodoro-delete-mode-btn').nth(2).click();
    await page.click('.confirm-modal-btn-ok');
    await waitForTexts(page, '.pomodoro-mode-pill', ['Descanso corto', 'Escritura larga', 'Lectura'], 'deleted');
    await page.click('button[aria-label="Cancel"]');
    await reloadInto(page, projectId, 'Pomodoro timer');
    await waitForTexts(page, '.pomodoro-mode-pill', ['Descanso corto', 'Escritura larga', 'Lectura'], 'modes after a reload');

    // --- height comparator: add, grow, kept, delete.
    await page.click('.nav-menu-container button[aria-label="Height comparator"]');
    await page.fill('.height-comparator-form input[type=text]', 'Aelin');
    await page.fill('.height-comparator-form input[type=number]', '180');
    await page.click('.height-comparator-submit');
    await page.waitForSelector('svg.silhouette');
    const before = Number(await page.getAttribute('svg.silhouette', 'height'));
    await page.click('.height-comparator-edit');
    // The edit fills the form on its next render: typing before it would be overwritten.
    await page.waitForSelector('.height-comparator-submit:text-is("Save changes")');
    await page.fill('.height-comparator-form input[type=number]', '250');
    await page.click('.height-comparator-submit');
    await page.waitForFunction((b) => Number(document.querySelector('svg.silhouette').getAttribute('height')) > b + 20, before, { timeout: 10000 });
    await reloadInto(page, projectId, 'Height comparator');
    await page.waitForSelector('svg.silhouette');
    expectEqual(await texts(page, '.height-comparator-row-name'), ['Aelin'], 'comparator after a reload');
    expectEqual(await page.textContent('.height-comparator-row-meta'), '250 cm · Male', 'its height');
    await page.click('.height-comparator-delete');
    await page.click('.confirm-modal-btn-ok');
    await page.waitForSelector('.height-comparator-empty');
    expectEqual(await page.$$('svg.silhouette').then((l) => l.length), 0, 'figures after deleting');
    await reloadInto(page, projectId, 'Height comparator');
    await page.waitForSelector('.height-comparator-empty');

    // --- name generator: weapons, a history kept across a reload.
    await page.click('.nav-menu-container button[aria-label="Name generator"]');
    await page.click('#ng-subcategory-trigger');
    await page.click('[role=option]:has-text("Weapons")');
    await page.waitForSelector('#ng-gender-trigger:disabled', { timeout: 5000 }).catch(() => {});
    expectEqual(await page.isDisabled('#ng-gender-trigger'), true, 'gender off for weapons');
    // Each click's name is drawn on the next frame: wait for it (a repeated name never shows as new).
    const shownName = () => page.evaluate(() => document.querySelector('.name-generator-name')?.textContent ?? '');
    for (let i = 0; i < 3; i++) {
      const before = await shownName();
      await page.click('.name-generator-generate-btn');
      await page.waitForFunction((b) => (document.querySelector('.name-generator-name')?.textContent ?? '') !== b,
                                 before, { timeout: 5000 }).catch(() => {});
    }
    // The last click's name and history entry may still be on their way: let them settle first.
    await page.waitForFunction(() => {
      const name = document.querySelector('.name-generator-name');
      const top = document.querySelector('.name-generator-history-item');
      return name && top && name.textContent.trim() === top.textContent.trim();
    }, null, { timeout: 10000 }).catch(() => {});
    const generated = await page.textContent('.name-generator-name');
    if (!generated.trim()) throw new Error('no name generated');
    const history = await texts(page, '.name-generator-history-item');
    expectEqual(history[0], generated.trim(), 'newest name on top');
    await reloadInto(page, projectId, 'Name generator');
    await waitForTexts(page, '.name-generator-history-item', history, 'history after a reload');

    // A Spanish interface makes Spanish names.
    await page.evaluate(() => localStorage.setItem('mirelo_language', 'es'));
    await reloadInto(page, projectId, 'Generador de nombres');
    await page.click('#ng-subcategory-trigger');
    await page.click('[role=option]:has-text("Reinos")');
    for (let i = 0; i < 5; i++) {
      const before = await shownName();
      await page.click('.name-generator-generate-btn');
      // Drawn on the next frame; until then the last name (maybe from before the switch) shows.
      await page.waitForFunction((b) => (document.querySelector('.name-generator-name')?.textContent ?? '') !== b,
                                 before, { timeout: 5000 }).catch(() => {});
      const name = (await page.textContent('.name-generator-name')).trim();
      if (!/^(Reino de |Reinos |El Reino de )/.test(name)) throw new Error(`not a Spanish kingdom: ${name}`);
    }

    expectEqual(errors, [], 'page errors');
  } finally {
    await browser.close();
    server.close();
  }
});
