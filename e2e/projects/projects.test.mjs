// The dashboard in Chromium against mirelo-server: creating, editing and deleting a project with
// its cover, bad input, a project shared with a friend (and not with a third writer), the next
// writer in the same page never seeing the last one's titles, Spanish totals and the dark cards.
import { parseArgs, launch, run, expectEqual, waitForAlert } from '../harness.mjs';
import { serveApp, signInThroughBook, signOut, submitSignUp } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

// Two tiny PNG pictures (1x1 and 2x1) and a text file.
const PNG_A = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const PNG_B = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mNk+M/wn4GBgQEAChkBAWvVn+sAAAAASUVORK5CYII=', 'base64');

// A page whose alerts are collected instead of shown.
async function openPage(browser, errors) {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    window.__alerts = [];
    // The welcome dialog after a sign-in is the settings test's; here it would cover the page.
    localStorage.setItem('hideWelcomeModal', 'true');
    window.alert = (m) => { window.__alerts.push(String(m)); };
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  return page;
}

async function signIn(page, name, password) {
  await signInThroughBook(page, name, password);
  await page.waitForSelector('.dashboard-root', { timeout: 15000 });
}

// The card of a title, brought to the centre of its carousel.
async function centre(page, title) {
  const card = page.locator('.dashboard-project-card', { hasText: title });
  const slide = page.locator('.carousel-slide', { has: card });
  if (!(await slide.getAttribute('class')).includes('is-active')) await card.click();
  await page.waitForFunction((t) => [...document.querySelectorAll('.carousel-slide.is-active')]
    .some((s) => s.textContent.includes(t)), title);
  return card;
}

async function coverOf(page, title) {
  const img = page.locator('.dashboard-project-card', { hasText: title }).locator('img.project-card-cover-img');
  await img.waitFor({ timeout: 15000 });
  await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle(), { timeout: 15000 });
  return img.getAttribute('src');
}

async function fillForm(page, { title, genre, file }) {
  if (title !== undefined) await page.fill('.dashboard-modal-form input[type=text] >> nth=0', title);
  if (genre !== undefined) await page.fill('.dashboard-modal-form input[type=text] >> nth=1', genre);
  if (file) await page.setInputFiles('.dashboard-modal-file', file);
}

async function status(url) { return (await fetch(url)).status; }

await run('projects', async () => {
  const { server, api } = await serveApp(args);
  const first = await launch();
  const second = await launch();
  try {
    const errors = [];
    const page = await openPage(first, errors);
    await page.goto(server.url + '/');

    // Sign up: the dashboard with only the create card.
    await submitSignUp(page, { name: 'ana_dash', email: 'ana.dash@example.com', password: 'secret-123' });
    await waitForAlert(page, 'Sign up');
    await page.waitForSelector('.dashboard-swiper-create-slot', { timeout: 15000 });
    const owner = await page.evaluate(() => JSON.parse(localStorage.getItem('mirelo-auth-token')));
    const ownerToken = owner.access_token, ownerId = owner.user.id;

    // Create with title, genre and a small PNG cover.
    await page.click('.dashboard-swiper-create-slot');
    await fillForm(page, { title: 'El faro', genre: 'Misterio', file: { name: 'Mi portada (final)#2.PNG', mimeType: 'image/png', buffer: PNG_A } });
    await page.waitForSelector('.dashboard-modal-preview-img');
    await page.click('.dashboard-modal-submit');
    await page.waitForSelector('.dashboard-modal', { state: 'detached', timeout: 15000 });
    const firstCover = await coverOf(page, 'El faro');
    if (!/\/storage\/v1\/object\/public\/covers\/\d+-Mi-portada-final-2\.png$/.test(firstCover)) throw new Error(`cover key ${firstCover}`);
    await page.reload();
    expectEqual(await coverOf(page, 'El faro'), firstCover, 'cover after a reload');

    // A title of spaces, then a text file as cover: their messages, nothing written.
    await page.click('.dashboard-swiper-create-slot');
    await page.waitForSelector('.dashboard-modal');
    await fillForm(page, { title: '   ' });
    await page.click('.dashboard-modal-submit');
    expectEqual(await waitForAlert(page, 'Project title'), 'Project title is required.', 'title of spaces');
    await fillForm(page, { title: 'Notas', file: { name: 'cover.png', mimeType: 'image/png', buffer: Buffer.from('just text, not a picture') } });
    await page.click('.dashboard-modal-submit');
    expectEqual(await waitForAlert(page, 'Error uploading cover'),
      'Error uploading cover: Only PNG, JPEG, GIF and WebP images can be used.', 'text file as cover');
    expectEqual(await page.inputValue('.dashboard-modal-form input[type=text] >> nth=0'), 'Notas', 'form kept');
    await page.click('.dashboard-modal-cancel');
    expectEqual((await api('GET', `/rest/v1/projects?select=id&user_id=eq.${ownerId}`, undefined, ownerToken)).length, 1, 'rows');

    // Edit the title and replace the cover: the old cover's address answers 404.
    await centre(page, 'El faro');
    await page.locator('.dashboard-project-card', { hasText: 'El faro' }).locator('.menu-btn').click();
    await page.click('.project-card-menu-edit');
    await fillForm(page, { title: 'El faro del norte', file: { name: 'segunda.png', mimeType: 'image/png', buffer: PNG_B } });
    await page.click('.dashboard-modal-submit');
    await page.waitForSelector('.dashboard-project-card:has-text("El faro del norte")', { timeout: 15000 });
    const secondCover = await coverOf(page, 'El faro del norte');
    if (secondCover === firstCover) throw new Error('cover not replaced');
    await page.waitForFunction(() => true);
    for (let i = 0; i < 50 && (await status(firstCover)) !== 404; i++) await page.waitForTimeout(100);
    expectEqual(await status(firstCover), 404, 'old cover after the edit');
    expectEqual(await status(secondCover), 200, 'new cover');

    // Spanish: 12,345 words read "12.345 palabras"; then the dark theme's cards.
    const [project] = await api('GET', `/rest/v1/projects?select=id&user_id=eq.${ownerId}`, undefined, ownerToken);
    await api('POST', '/rest/v1/chapters', { project_id: project.id, user_id: ownerId, title: 'Uno', order_index: 0,
      content: `<p>${'palabra '.repeat(12345).trim()}</p>` }, ownerToken);
    await page.evaluate(() => { localStorage.setItem('mirelo_language', 'es'); localStorage.setItem('mirelo_theme', 'dark'); });
    await page.reload();
    await page.waitForSelector('.project-card-meta-words:has-text("12.345 palabras")', { timeout: 15000 });
    expectEqual(await page.$eval('.dashboard-project-card', (el) => getComputedStyle(el).backgroundColor), 'rgb(24, 24, 27)', 'dark card');
    expectEqual(await page.$eval('.dashboard-root', (el) => getComputedStyle(el).backgroundColor), 'rgb(9, 9, 11)', 'dark root');
    await page.evaluate(() => { localStorage.setItem('mirelo_language', 'en'); localStorage.removeItem('mirelo_theme'); });
    await page.reload();
    await page.waitForSelector('.project-card-meta-words:has-text("12,345 words")', { timeout: 15000 });

    // Share a project with a friend as viewer (friendship and membership through REST); a
    // private one stays the owner's alone.
    const bea = await api('POST', '/auth/v1/signup', { email: 'bea@example.com', password: 'secret-123', data: { username: 'bea_dash' } });
    await api('POST', '/auth/v1/signup', { email: 'cid@example.com', password: 'secret-123', data: { username: 'cid_dash' } });
    const [sharedProject] = await api('POST', '/rest/v1/projects', { title: 'Libro compartido', user_id: ownerId }, ownerToken);
    await api('POST', '/rest/v1/projects', { title: 'Diario secreto', user_id: ownerId }, ownerToken);
    const [friendship] = await api('POST', '/rest/v1/friendships',
      { requester_id: ownerId, addressee_id: bea.user.id, status: 'pending' }, ownerToken);
    await api('PATCH', `/rest/v1/friendships?id=eq.${friendship.id}`, { status: 'accepted' }, bea.access_token);
    await api('POST', '/rest/v1/project_members', { project_id: sharedProject.id, user_id: bea.user.id, role: 'viewer' }, ownerToken);

    const friend = await openPage(second, errors);
    await friend.goto(server.url + '/');
    await signIn(friend, 'bea_dash', 'secret-123');
    const sharedCard = friend.locator('.dashboard-shared-projects-section .dashboard-project-card', { hasText: 'Libro compartido' });
    await sharedCard.waitFor({ timeout: 15000 });
    expectEqual(await sharedCard.locator('.dashboard-shared-role-pill').textContent(), 'Reader', 'role pill');
    expectEqual(await sharedCard.locator('.dashboard-shared-owner-name').textContent(), 'ana_dash', 'owner chip');
    expectEqual(await friend.locator('.dashboard-project-card', { hasText: 'Diario secreto' }).count(), 0, 'private project');

    // A third writer sees nothing of either.
    await signOut(friend);
    await signIn(friend, 'cid_dash', 'secret-123');
    await friend.waitForSelector('.dashboard-shared-empty-hint', { timeout: 15000 });
    expectEqual(await friend.locator('.dashboard-project-card').count(), 0, 'cards of the third writer');

    // The owner signs out and the friend signs in in the same page: none of the owner's own
    // titles ever appears, not even while the friend's catalog loads.
    await page.reload();
    await page.waitForSelector('.dashboard-project-card:has-text("Diario secreto")', { timeout: 15000 });
    await signOut(page);
    await page.evaluate(() => {
      window.__seenPrivate = false;
      const check = () => {
        const text = document.body.textContent;
        if (text.includes('Diario secreto') || text.includes('El faro del norte')) window.__seenPrivate = true;
      };
      new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await signIn(page, 'bea_dash', 'secret-123');
    await page.waitForSelector('.dashboard-shared-projects-section .dashboard-project-card:has-text("Libro compartido")', { timeout: 15000 });
    expectEqual(await page.evaluate(() => window.__seenPrivate), false, "the owner's titles after the switch");

    // Delete with the confirmation: gone after a reload, its cover 404.
    await signOut(page);
    await signIn(page, 'ana_dash', 'secret-123');
    await centre(page, 'El faro del norte');
    await page.locator('.dashboard-project-card', { hasText: 'El faro del norte' }).locator('.menu-btn').click();
    await page.click('.project-card-menu-delete');
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.waitForSelector('.dashboard-project-card:has-text("El faro del norte")', { state: 'detached', timeout: 15000 });
    await page.reload();
    await page.waitForSelector('.dashboard-project-card:has-text("Diario secreto")', { timeout: 15000 });
    expectEqual(await page.locator('.dashboard-project-card', { hasText: 'El faro del norte' }).count(), 0, 'deleted after a reload');
    for (let i = 0; i < 50 && (await status(secondCover)) !== 404; i++) await page.waitForTimeout(100);
    expectEqual(await status(secondCover), 404, 'cover after the delete');
    expectEqual(errors, [], 'page errors');
  } finally {
    await first.close();
    await second.close();
    server.close();
  }
});
