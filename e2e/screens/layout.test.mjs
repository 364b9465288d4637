// Geometry and drawing of the finished screens that only a real layout shows, in Chromium
// against mirelo-server: the settings and social cards drawn, the tools filling their tab, the
// pomodoro's icons at full size, long names under the comparator's figures, the comparator's
// heights held by the app rather than refused by the browser, the dashboard's cards and jump bar,
// the collaborators' friend list under its picker, the top bar's hide button clear of the editor's
// panels, the sign-in book whole at the common window sizes, the top bar's tab labels whole in
// Spanish, and the social section's search drawn as one field, its lists without an indent and the
// request's answer marks centred.
// --shots <dir> keeps screenshots of the touched screens (light, dark, navy, coral; English and
// Spanish) for a person to look at.
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, openBook, visitProject, openSettings, settingsSection, closeSettings, reloadSignedIn } from '../app.mjs';
import { setTheme, box, shooter, fieldContrasts, still } from './look.mjs';

const args = parseArgs(process.argv.slice(2));
const shot = shooter(args.shots);
const LOOKS = ['light', 'dark', 'navy', 'coral'];

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const near = (a, b, what, slack = 1) => {
  if (Math.abs(a - b) > slack) throw new Error(`${what}: ${a} against ${b}`);
};
const tab = async (page, label, ready) => {
  await page.click(`.nav-menu-container button[aria-label="${label}"]`);
  await page.waitForSelector(ready, { timeout: 15000 });
};
const shots = async (page, name) => {
  for (const theme of LOOKS) {
    await setTheme(page, theme);
    await shot(page, `${name}-${theme}`);
  }
  await setTheme(page, 'light');
};

// Runs `act` and waits until `selector` has stopped scrolling: its scrollend, or ten frames after
// `act` without a scroll at all (a jump to where it already is scrolls nothing and ends no scroll).
async function scrolled(page, selector, act) {
  await page.evaluate((selector) => {
    const el = document.querySelector(selector);
    const watch = { moved: false };
    el.addEventListener('scroll', () => { watch.moved = true; });
    watch.ended = new Promise((done) => el.addEventListener('scrollend', () => done(), { once: true }));
    window.__scrollWatch = watch;
  }, selector);
  await act();
  await page.evaluate(() => new Promise((done) => {
    const watch = window.__scrollWatch;
    watch.ended.then(done);
    let quiet = 0;
    const frame = () => {
      if (watch.moved) return;
      if (++quiet >= 10) done();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }));
}

// Every control of the book's open page lies inside the page and the window, with nothing to scroll.
async function bookWhole(page, what) {
  const problems = await page.evaluate(() => {
    const sheet = document.querySelector('.book-right-sheet');
    const s = sheet.getBoundingClientRect();
    const out = [];
    if (sheet.scrollHeight > sheet.clientHeight + 1) out.push(`the page scrolls (${sheet.scrollHeight} > ${sheet.clientHeight})`);
    for (const el of sheet.querySelectorAll('input, button, .auth-toggle-link, .auth-forgot')) {
      const r = el.getBoundingClientRect();
      if (r.top < s.top - 1 || r.bottom > s.bottom + 1 || r.bottom > innerHeight || r.top < 0)
        out.push(`${el.className || el.type} at ${Math.round(r.top)}..${Math.round(r.bottom)} outside ${Math.round(s.top)}..${Math.round(s.bottom)}`);
    }
    return out;
  });
  if (problems.length) throw new Error(`${what}: ${problems.join('; ')}`);
}

await run('screens.layout', async () => {
  const { server, anonKey, api, signUp } = await serveApp(args);
  const browser = await launch();
  try {
    const owner = await signUp('shape_owner');
    const friend = await signUp('shape_friend');
    const token = owner.access_token;
    const longWord = 'Antidisestablishmentarianismus';
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Harbour of Ghosts', user_id: owner.user.id }, token);
    await api('POST', '/rest/v1/projects', { title: `${longWord}${longWord}`, user_id: owner.user.id }, token);
    const [friendship] = await api('POST', '/rest/v1/friendships',
      { requester_id: owner.user.id, addressee_id: friend.user.id, status: 'pending' }, token);
    await api('PATCH', `/rest/v1/friendships?id=eq.${friendship.id}`, { status: 'accepted' }, friend.access_token);
    const asker = await signUp('shape_asker');
    await api('POST', '/rest/v1/friendships', { requester_id: asker.user.id, addressee_id: owner.user.id, status: 'pending' }, asker.access_token);
    await api('POST', '/rest/v1/chapters',
      { project_id: project.id, user_id: owner.user.id, title: 'Harbour', order_index: 0, content: '<p>Gulls.</p>' }, token);
    const longNames = ['Bartholomew Fitzgerald-Montgomery', 'Anastasia Wilhelmina Rosenkrantz', 'Wu'];
    for (const name of longNames)
      await api('POST', '/rest/v1/comparator_characters',
        { project_id: project.id, user_id: owner.user.id, name, height: 180, color: '#7c3aed', gender: 'male' }, token);

    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('dialog', (d) => d.dismiss().catch(() => {}));

    // --- the sign-in book: both views whole at the common window sizes
    for (const [width, height] of [[1280, 720], [1440, 900], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.goto(server.url + '/');
      await openBook(page);
      await bookWhole(page, `sign-in at ${width}x${height}`);
      await page.click('.auth-toggle-link');
      await page.waitForSelector('.auth-legal-check');
      await bookWhole(page, `sign-up at ${width}x${height}`);
      if (width === 1280) await shot(page, 'sign-up-1280x720');
      await page.evaluate(() => localStorage.setItem('mirelo_language', 'es'));
      await page.reload();
      await openBook(page);
      await bookWhole(page, `Spanish sign-in at ${width}x${height}`);
      await page.click('.auth-toggle-link');
      await page.waitForSelector('.auth-legal-check');
      await bookWhole(page, `Spanish sign-up at ${width}x${height}`);
      if (width === 1280) await shot(page, 'sign-up-1280x720-es');
      await page.evaluate(() => localStorage.removeItem('mirelo_language'));
    }

    // --- the dashboard at 1280x800
    await signIn(page, server.url, anonKey, 'shape_owner', { viewport: true });
    const longCard = page.locator('.dashboard-project-card', { hasText: longWord });
    await longCard.waitFor({ timeout: 15000 });
    // Each project in turn at the carousel's centre: its dates in view and clear of the jump bar,
    // its title inside the card.
    const scrollArea = await box(page, '.dashboard-scroll');
    for (let i = 0; i < 2; i++) {
      await page.focus('.dashboard-carousel');
      await page.keyboard.press('ArrowRight');
      await still(page, '.dashboard-carousel');  // the slide
      const active = page.locator('.dashboard-carousel .carousel-slide.is-active .dashboard-project-card').first();
      await active.hover();
      await still(page, '.dashboard-carousel');  // the overlay's fade
      const title = await active.locator('.project-card-title-text').textContent();
      const dates = await active.locator('.project-card-meta-row--dates').boundingBox();
      const bar = await box(page, '.dashboard-bottom-nav');
      if (overlap(dates, bar)) throw new Error(`the bottom bar covers "${title}"'s dates: ${JSON.stringify({ dates, bar })}`);
      if (dates.y + dates.height > scrollArea.y + scrollArea.height)
        throw new Error(`"${title}"'s dates below the visible area: ${JSON.stringify({ dates, scrollArea })}`);
      const heading = await active.locator('.project-card-title-text').boundingBox();
      const cardBox = await active.boundingBox();
      if (heading.x + heading.width > cardBox.x + cardBox.width + 0.5)
        throw new Error(`"${title}" runs past its card: ${JSON.stringify({ heading, cardBox })}`);
      const clipped = await active.locator('.project-card-title-text').evaluate((e) => e.scrollWidth > e.clientWidth + 1);
      expectEqual(clipped, false, `"${title}" cut at the card's edge`);
    }
    await shots(page, 'dashboard');
    // Each jump leaves its section's heading and text clear of the jump bar.
    for (const [i, section] of [[1, '.dashboard-shared-projects-section'], [2, '.dashboard-projects-section:last-of-type']].entries()) {
      await scrolled(page, '.dashboard-scroll', () => page.locator('.dashboard-bottom-nav-btn').nth(section[0]).click());
      const bar = await box(page, '.dashboard-bottom-nav');
      for (const part of ['.dashboard-projects-title', '.dashboard-shared-empty-hint']) {
        const b = await page.locator(`${section[1]} ${part}`).first().boundingBox();
        if (b && overlap(b, bar)) throw new Error(`jump ${i}: the bar covers ${part}: ${JSON.stringify({ b, bar })}`);
      }
    }
    await page.click('.dashboard-bottom-nav-btn >> nth=0');
    // The form's cover picker is painted as its other fields are, in every look.
    // A side slide's first click brings it to the centre; the centred one opens.
    for (let i = 0; i < 3 && !(await page.$('.dashboard-modal-file')); i++) {
      await page.click('.dashboard-swiper-create-slot');
      await page.waitForSelector('.dashboard-modal-file', { timeout: 1500 }).catch(() => {});
    }
    await page.waitForSelector('.dashboard-modal-file');
    for (const theme of LOOKS) {
      await setTheme(page, theme);
      const [field, cover] = await page.$$eval('.dashboard-modal-input, .dashboard-modal-file',
        (els) => [els[0], els[els.length - 1]].map((e) => getComputedStyle(e).backgroundColor));
      expectEqual(cover, field, `the cover picker's background in ${theme}`);
    }
    await shots(page, 'project-form');
    await page.click('.dashboard-modal-cancel');

    // --- the workspace: the hide button clear of the project notes panel
    await visitProject(page, project.id);
    await tab(page, 'Canvas', '.editor-notes-panel');
    const hide = await box(page, '.app-topbar-collapse-btn');
    const notes = await box(page, '.editor-notes-panel');
    if (overlap(hide, notes)) throw new Error(`the hide button lies on the project notes: ${JSON.stringify({ hide, notes })}`);
    await shots(page, 'editor');

    // --- the tools fill their tab
    for (const [label, root] of [['Pomodoro timer', '.pomodoro-view-root'], ['Height comparator', '.height-comparator-view'],
      ['Name generator', '.name-generator-view']]) {
      await tab(page, label, root);
      const whole = await box(page, '.project-workspace-main');
      const own = await box(page, root);
      near(own.width, whole.width, `${root} width in its tab`);
      near(own.height, whole.height, `${root} height in its tab`);
      if (label === 'Pomodoro timer') {
        // The icons at their drawn size, not squeezed by the base button padding.
        const play = await box(page, '.pomodoro-play-btn svg');
        const reset = await box(page, '.pomodoro-reset-btn svg');
        expectEqual([play.width, play.height, reset.width, reset.height].map(Math.round), [24, 24, 20, 20], 'play and reset icons');
      }
      if (label === 'Height comparator') {
        await page.waitForFunction((n) => document.querySelectorAll('.height-comparator-figure').length === n, longNames.length);
        const names = await page.$$eval('.height-comparator-figure text[font-weight="600"]', (els) => els.map((e) => {
          const r = e.getBoundingClientRect();
          return { left: r.left, right: r.right, shown: e.firstChild.textContent, title: e.querySelector('title')?.textContent ?? null };
        }));
        for (let i = 0; i + 1 < names.length; i++)
          if (names[i].right > names[i + 1].left) throw new Error(`names print over each other: ${JSON.stringify(names)}`);
        expectEqual(names.map((n) => n.title ?? n.shown), longNames, 'whole names as tooltips');
        expectEqual(names[2], { ...names[2], shown: 'Wu', title: null }, 'a short name as it is');
        if (!names[0].shown.endsWith('\u2026')) throw new Error(`a long name not shortened: ${names[0].shown}`);
      }
      await shots(page, root.slice(1));
    }

    // --- the wiki form's picture picker is painted as its other fields, in every look
    await tab(page, 'Wiki', '.wiki-view-root');
    await page.click('.wiki-add-btn');
    await page.waitForSelector('.wiki-file-input');
    for (const theme of LOOKS) {
      await setTheme(page, theme);
      const [field, picker] = await page.$$eval('.wiki-input, .wiki-file-input',
        (els) => [els[0], els.find((e) => e.classList.contains('wiki-file-input'))].map((e) => getComputedStyle(e).backgroundColor));
      expectEqual(picker, field, `the wiki picture picker's background in ${theme}`);
    }
    await shots(page, 'wiki-form');
    await setTheme(page, 'light');

    // --- the comparator keeps any height, held to 60..600, and reads the field as a plain number
    await tab(page, 'Height comparator', '.height-comparator-form');
    const stored = async () => (await api('GET',
      `/rest/v1/comparator_characters?select=name,height&project_id=eq.${project.id}&order=created_at.asc`, undefined, token))
      .slice(longNames.length).map((r) => [r.name, Number(r.height)]);
    const expected = [];
    for (const [typed, kept] of [['700', 600], ['10', 60], ['170.5', 170.5]]) {
      await page.fill('.height-comparator-form input[type=text]', `Figure ${typed}`);
      await page.fill('.height-comparator-form input[type=number]', typed);
      await page.click('.height-comparator-submit');
      expected.push([`Figure ${typed}`, kept]);
      await until(`the figure of ${typed} cm saved`, async () => (await stored()).length === expected.length, 5000)
        .catch(async () => expectEqual(await stored(), expected, 'stored heights'));
      await page.waitForFunction(() => document.querySelector('.height-comparator-form input[type=text]').value === '');
    }
    expectEqual(await stored(), expected, 'stored heights');

    // --- the settings dialog, opened in each look (it takes the theme when it opens): the cards
    // drawn, the invite button readable once a friend is chosen; the friend list under its picker.
    const cards = async (selector, what, theme) => {
      // A section's cards come after its data; a slow machine draws them late.
      await page.waitForSelector(selector, { timeout: 15000 }).catch(() => {});
      const drawn = await page.$$eval(selector, (els) => els.map((e) => {
        const cs = getComputedStyle(e);
        return { style: cs.borderTopStyle, width: parseFloat(cs.borderTopWidth),
          back: cs.backgroundColor !== 'rgba(0, 0, 0, 0)' || cs.backgroundImage !== 'none' };
      }));
      if (!drawn.length) throw new Error(`no ${what} in ${theme}`);
      for (const d of drawn) expectEqual(d, { style: 'solid', width: 1, back: true }, `${what} in ${theme}`);
    };
    for (const theme of LOOKS) {
      await setTheme(page, theme);
      await openSettings(page);
      await settingsSection(page, 'exportar');
      await page.waitForSelector('.settings-manuscript-card');
      await cards('.settings-manuscript-card', 'manuscript cards', theme);
      await shot(page, `settings-exportar-${theme}`);
      await settingsSection(page, 'social');
      await cards('.social-card', 'social cards', theme);
      // The search is one field: its input clear or painted as the pill around it.
      const [pill, typed] = await page.$$eval('.social-search, .social-search input',
        (els) => els.map((e) => getComputedStyle(e).backgroundColor));
      if (typed !== 'rgba(0, 0, 0, 0)' && typed !== pill) throw new Error(`the search field in ${theme}: ${typed} inside ${pill}`);
      // A friend's row starts where its card's heading does.
      await page.waitForSelector('.social-friend-row', { timeout: 10000 });
      const indent = await page.$eval('.social-friend-row', (row) =>
        row.getBoundingClientRect().left - row.closest('.social-card').querySelector('h4').getBoundingClientRect().left);
      near(indent, 0, `friend row indent in ${theme}`);
      // The answer buttons of a request hold their mark in the middle.
      const offsets = await page.$$eval('.social-accept-btn, .social-reject-btn', (els) => els.map((b) => {
        const range = document.createRange();
        range.selectNodeContents(b);
        const [mark, own] = [range.getBoundingClientRect(), b.getBoundingClientRect()];
        return Math.round(Math.max(Math.abs(mark.x + mark.width / 2 - own.x - own.width / 2),
          Math.abs(mark.y + mark.height / 2 - own.y - own.height / 2)));
      }));
      expectEqual(offsets.length === 2 && offsets.every((o) => o <= 2), true, `request answer marks off centre in ${theme}: ${offsets}`);
      await page.fill('.social-search input', 'shape');
      await page.waitForSelector('.social-result-row', { timeout: 10000 }).catch(() => {});
      await shot(page, `settings-social-${theme}`);
      await settingsSection(page, 'colaboradores');
      await cards('.collaborators-card', 'collaborator cards', theme);
      await page.waitForSelector('.collaborators-picker:not(:disabled)', { timeout: 10000 });
      await page.click('.collaborators-picker');
      await page.waitForSelector('.collaborators-option');
      if (theme === 'light') {
        const picker = await box(page, '.collaborators-picker');
        const list = await box(page, '.collaborators-picker-list');
        const option = await box(page, '.collaborators-option');
        near(list.x, picker.x, 'friend list left edge');
        near(list.width, picker.width, 'friend list width');
        near(option.x, list.x + 1, 'friend row left edge');
      }
      await shot(page, `settings-colaboradores-list-${theme}`);
      await page.click('.collaborators-option');
      await page.waitForSelector('.collaborators-invite:not(:disabled)');
      const [invite] = await fieldContrasts(page, '.settings-modal-panel', '.collaborators-invite');
      if (invite.ratio < 4.5) throw new Error(`"Invite to project" in ${theme}: ${invite.ink} on ${invite.backs.join(' / ')}, ${invite.ratio.toFixed(2)}:1`);
      await shot(page, `settings-colaboradores-${theme}`);
      await closeSettings(page);
    }
    await setTheme(page, 'light');

    // --- the top bar in Spanish: each tab's label whole while it is the active one
    await page.evaluate(() => localStorage.setItem('mirelo_language', 'es'));
    await reloadSignedIn(page);
    await visitProject(page, project.id);
    const tabs = await page.$$eval('.nav-item-group button', (els) => els.length);
    for (let i = 1; i <= tabs; i++) {
      await page.click(`.nav-item-group button:nth-child(${i})`);
      await still(page, '.nav-item-group');  // the label's opening
      const label = await page.$eval('.nav-item-active .nav-text', (e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth + 1 }));
      expectEqual(label.cut, false, `"${label.text}" cut in the top bar`);
    }
    await shot(page, 'topbar-es');
    await page.evaluate(() => localStorage.removeItem('mirelo_language'));

    if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  } finally {
    await browser.close();
    await server.close();
  }
});
