// Every input, select and textarea of every screen (and the dashboard's top-bar buttons), in all
// seven themes, as Chromium draws them: the typed text's colour against what lies under it (a
// transparent field resolved through its ancestors) must reach 4.5:1; so must the texts of TEXTS, a
// table of hints, links and filled buttons once drawn too faint (a few accent-tinted labels at 3:1,
// the least for their size). One table of failures: theme, screen, field, ink, backdrop, ratio.
// --shots <dir> also keeps a screenshot of every screen in every theme.
import { parseArgs, launch, run } from '../harness.mjs';
import { serveApp, signIn, openBook, visitProject, openSettings, closeSettings, settingsSection } from '../app.mjs';
import { THEMES, setTheme, fieldContrasts, shooter, quickAnimations, still, requestTracker } from './look.mjs';

const args = parseArgs(process.argv.slice(2));
const shot = shooter(args.shots);
const AA = 4.5;
// [screen, text, least ratio]: checked in every theme where the screen is audited.
const TEXTS = [
  ['sign-in', '.cover-back-tag', AA],
  ['sign-up', '.auth-legal a', AA],
  ['dashboard', '.dashboard-bottom-nav-btn.is-active', AA],
  ['editor', '.editor-floating-kicker', 3],
  ['editor', '.editor-chapters-words', AA],
  ['editor', '.editor-chapters-total', AA],
  ['wiki-character', '.wiki-add-btn', AA],
  ['wiki-character', '.wiki-btn-save', AA],
  ['wiki-powers', '.wiki-list-empty', AA],
  ['wiki-powers', '.wiki-detail-placeholder p', AA],
  ['board', '.blueprint-wiki-section-empty', AA],
  ['pomodoro-modes', '.pomodoro-save-mode-btn', 3],
  ['comparator', '.height-comparator-delete', AA],
  ['comparator', '.height-comparator-submit', 3],
  ['name-generator', '.name-generator-placeholder', AA],
  ['name-generator', '.name-generator-history-empty', AA],
  ['name-generator', '.name-generator-generate-btn', 3],
  ['settings-preferencias', '.settings-hint', AA],
  ['settings-usuario', '.settings-modal-nav-item[aria-current="page"]', 3],
  ['settings-usuario', '.settings-coral-danger', 3],
  ['settings-social', '.social-remove-friend', AA],
];

const tab = async (page, label, ready) => {
  await page.click(`.nav-menu-container button[aria-label="${label}"]`);
  await page.waitForSelector(ready, { timeout: 15000 });
};

await run('screens.contrast', async () => {
  const { server, anonKey, api, signUp } = await serveApp(args);
  const browser = await launch();
  try {
    const owner = await signUp('ink_owner');
    const friend = await signUp('ink_friend');
    const token = owner.access_token;
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Inkwell', user_id: owner.user.id }, token);
    const [friendship] = await api('POST', '/rest/v1/friendships',
      { requester_id: owner.user.id, addressee_id: friend.user.id, status: 'pending' }, token);
    await api('PATCH', `/rest/v1/friendships?id=eq.${friendship.id}`, { status: 'accepted' }, friend.access_token);
    await api('POST', '/rest/v1/project_members', { project_id: project.id, user_id: friend.user.id, role: 'viewer' }, token);
    await api('POST', '/rest/v1/chapters',
      { project_id: project.id, user_id: owner.user.id, title: 'Harbour', order_index: 0, content: '<p>Gulls.</p>' }, token);
    await api('POST', '/rest/v1/comparator_characters',
      { project_id: project.id, user_id: owner.user.id, name: 'Ana', height: 170, color: '#7c3aed', gender: 'female' }, token);
    await api('POST', '/rest/v1/blueprint_canvas', {
      project_id: project.id,
      nodes: [{ id: 'note-1', type: 'postItNode', position: { x: 60, y: 60 }, width: 240, height: 200,
        data: { title: 'Idea', text: 'The harbour burns.', color: 'yellow' } }],
      edges: [],
    }, token);

    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('dialog', (d) => d.dismiss().catch(() => {}));
    await quickAnimations(page);
    const requests = requestTracker(page);
    const failures = [];
    let checked = 0;
    const textsSeen = new Set();
    const record = (theme, screen, fields, least = AA) => {
      checked += fields.length;
      for (const f of fields)
        if (f.ratio < least) failures.push(`${theme.padEnd(5)} | ${screen} | ${f.what} | ${f.ink} on ${f.backs.join(' / ')} | ${f.ratio.toFixed(2)}`);
    };
    // The screen's fields, then its rows of TEXTS.
    const readings = async (theme, screen, scope, selector = undefined) => {
      record(theme, screen, await fieldContrasts(page, scope, selector));
      if (!TEXTS.some(([where]) => where === screen)) return;
      // Texts at rest: no pointer over them, their colour transitions run out.
      await page.mouse.move(1, 1);
      await still(page, scope);
      for (const [where, selector, least] of TEXTS) {
        if (where !== screen) continue;
        const texts = await fieldContrasts(page, scope, selector);
        if (texts.length) textsSeen.add(`${where} ${selector}`);
        record(theme, screen, texts, least);
      }
    };
    // One screen in every theme: its fields' contrasts, and a screenshot when asked for.
    const audit = async (screen, scope = 'body', selector = undefined) => {
      for (const theme of THEMES) {
        await setTheme(page, theme);
        // Colours read mid-transition are neither theme's: wait for the scope's transitions to end.
        await still(page, scope);
        await readings(theme, screen, scope, selector);
        await shot(page, `${screen}-${theme}`);
      }
      await setTheme(page, 'light');
    };

    // --- the sign-in book, both views
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(server.url + '/');
    await openBook(page);
    await audit('sign-in');
    await page.click('.auth-toggle-link');
    await page.waitForSelector('.auth-legal-check');
    await audit('sign-up');

    // --- signed in: the dashboard's project form
    await signIn(page, server.url, anonKey, 'ink_owner', { viewport: true });
    await audit('dashboard top bar', '.app-topbar', '.nav-dashboard-btn');
    await page.waitForSelector('.dashboard-project-card');
    await audit('dashboard');
    await page.click('.dashboard-swiper-create-slot');
    await page.waitForSelector('.dashboard-modal');
    await audit('project-form', '.dashboard-modal');
    await page.keyboard.press('Escape');
    await page.click('.dashboard-modal-cancel').catch(() => {});

    // --- the workspace's tabs
    await visitProject(page, project.id);
    await tab(page, 'Canvas', '.editor-chapter-notes-panel textarea');
    await audit('editor');
    await tab(page, 'Wiki', '.wiki-view-root');
    await page.click('.wiki-add-btn');
    await page.waitForSelector('input[placeholder="Character name"]');
    await audit('wiki-character');
    await page.click('.wiki-rail-btn >> nth=2');
    await page.waitForSelector('.wiki-list-empty');
    await audit('wiki-powers');
    await tab(page, 'Blueprint', '.mirelo-postit-root');
    await audit('board');
    await tab(page, 'Pomodoro timer', '.pomodoro-view-root');
    await page.click('.pomodoro-open-config-btn');
    await page.waitForSelector('.pomodoro-field');
    await audit('pomodoro-modes');
    await page.click('.pomodoro-settings-close');
    await tab(page, 'Height comparator', '.height-comparator-form');
    await audit('comparator');
    await tab(page, 'Name generator', '.name-generator-view');
    await audit('name-generator');

    // --- every section of the settings dialog, with the project open. The dialog takes the
    // theme when it opens, so it is opened afresh in each theme.
    for (const theme of THEMES) {
      await setTheme(page, theme);
      await openSettings(page);
      // The owner's sections are all there once the ownership check has answered.
      await page.waitForSelector('.settings-modal-nav-item[data-section="colaboradores"]', { timeout: 15000 });
      const sections = await page.$$eval('.settings-modal-nav-item[data-section]', (els) => els.map((e) => e.dataset.section));
      for (const code of sections) {
        await settingsSection(page, code);
        if (code === 'colaboradores') await page.waitForSelector('.collaborators-member', { timeout: 10000 });
        else if (code === 'social') await page.fill('.social-search input', 'ink');
        else if (code === 'usuario') await page.click('.settings-modal-panel button:has-text("Change password")');
        else if (code === 'stats') await page.click('.settings-icon-btn:has-text("Edit")');
        // A section's first load (format, account, goal, friends) answered and drawn.
        await requests.settled();
        await still(page, '.settings-modal-panel');
        await readings(theme, `settings-${code}`, '.settings-modal-panel');
        await shot(page, `settings-${code}-${theme}`);
      }
      await closeSettings(page);
    }
    await setTheme(page, 'light');

    if (failures.length)
      throw new Error(`${failures.length} of ${checked} field readings below ${AA}:1\n` +
        `theme | screen | field | ink on backdrop | ratio\n${failures.join('\n')}`);
    if (checked < 7 * 20) throw new Error(`only ${checked} field readings: a screen did not show its fields`);
    const unseen = TEXTS.filter(([where, selector]) => !textsSeen.has(`${where} ${selector}`));
    if (unseen.length) throw new Error(`texts never shown: ${unseen.map((r) => r.slice(0, 2).join(' ')).join('; ')}`);
    console.log(`${checked} field readings, all at least ${AA}:1`);
    if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  } finally {
    await browser.close();
    await server.close();
  }
});
