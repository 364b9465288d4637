// Shared steps of the writing tools' browser test and tick benchmark: a new account, a project
// made through the backend's REST door, and opening that project inside the interface.

// Signs up a new account from the book; resolves once the shell shows.
export async function signUp(page, name) {
  await page.waitForSelector('.book-wrapper', { timeout: 20000 });
  await page.hover('.book-wrapper');
  await page.waitForSelector('.book-cover--open');
  await page.click('.auth-toggle-link');
  await page.fill('input[placeholder=username]', name);
  await page.fill('.auth-form input[type=email]', `${name}@example.com`);
  const passwords = await page.$$('.auth-form input[type=password]');
  await passwords[0].fill('secret-123');
  await passwords[1].fill('secret-123');
  await page.check('.auth-legal-check');
  await page.click('.auth-btn');
  await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });
}

// A request to the backend with the page's session, as the interface would make it.
export async function rest(page, method, path, body) {
  return page.evaluate(async ({ method, path, body }) => {
    const handed = window.__MIRELO_SERVED_BACKEND__ || window.__MIRELO_BACKEND__ || {};
    const base = handed.url || location.origin;
    const session = JSON.parse(localStorage.getItem('mirelo-auth-token'));
    const answer = await fetch(base + path, {
      method,
      headers: { apikey: handed.anonKey || '', Authorization: 'Bearer ' + session.access_token,
                 'Content-Type': 'application/json', Prefer: 'return=representation' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: answer.status, rows: await answer.json().catch(() => null), userId: session.user.id };
  }, { method, path, body });
}

// Made through the backend, then picked up by the dashboard after a reload.
export async function createProject(page, title) {
  const me = await rest(page, 'GET', '/rest/v1/projects?select=id&limit=1');
  const made = await rest(page, 'POST', '/rest/v1/projects', { title, user_id: me.userId });
  if (made.status >= 300 || !made.rows || !made.rows[0]) throw new Error(`project not made: ${JSON.stringify(made)}`);
  await page.reload();
  return title;
}

// Opens the project from the dashboard (a restored session always starts there) and selects
// the tab whose menu label is given.
export async function openProject(page, title, tabLabel) {
  await page.waitForSelector('.app-authenticated-shell', { timeout: 20000 });
  // The carousel's keys: the project is the slide after "create"; Enter opens the active one.
  await page.waitForSelector(`.dashboard-project-card:has-text("${title}")`, { timeout: 15000 });
  for (let i = 0; i < 5 && !(await page.$('.project-workspace-root')); i++) {
    await page.focus('.dashboard-carousel');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.project-workspace-root', { timeout: 2000 }).catch(() => {});
  }
  await page.waitForSelector('.project-workspace-root', { timeout: 5000 });
  await page.click(`.nav-menu-container button[aria-label="${tabLabel}"]`);
}
