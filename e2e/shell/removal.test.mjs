// A collaborator removed from an open project by its owner is returned to the dashboard with
// the notice; the owner acts through the server's REST interface, the collaborator in Chromium.
import { parseArgs, launch, run, expectEqual } from '../harness.mjs';
import { serveApp, signInThroughBook, visit } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

await run('shell-removal', async () => {
  const { server, api } = await serveApp(args);
  const browser = await launch();
  try {
    const owner = await api('POST', '/auth/v1/signup', { email: 'owner@example.com', password: 'secret-123', data: { username: 'owner_e2e' } });
    const member = await api('POST', '/auth/v1/signup', { email: 'member@example.com', password: 'secret-123', data: { username: 'member_e2e' } });
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Shared book', user_id: owner.user.id }, owner.access_token);
    // Only an accepted friend can be invited.
    const [friendship] = await api('POST', '/rest/v1/friendships',
      { requester_id: owner.user.id, addressee_id: member.user.id, status: 'pending' }, owner.access_token);
    await api('PATCH', `/rest/v1/friendships?id=eq.${friendship.id}`, { status: 'accepted' }, member.access_token);
    await api('POST', '/rest/v1/project_members', { project_id: project.id, user_id: member.user.id, role: 'editor' }, owner.access_token);

    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    // The membership feed is live once the server confirms its subscription to the member rows:
    // the join's reply names the table, then the server reports the channel subscribed.
    const feedLive = new Promise((live) => page.on('websocket', (socket) => {
      const topics = new Set();
      socket.on('framereceived', ({ payload }) => {
        let m;
        try { m = JSON.parse(String(payload)); } catch { return; }
        if (m.event === 'phx_reply' && m.payload?.status === 'ok' &&
            (m.payload.response?.postgres_changes || []).some((c) => c.table === 'project_members')) topics.add(m.topic);
        else if (m.event === 'system' && m.payload?.status === 'ok' && topics.has(m.topic)) live();
      });
    }));
    await page.goto(server.url + '/');
    await signInThroughBook(page, 'member_e2e');

    // Into the shared project, as a link inside the interface would go.
    await visit(page, `/project/${project.id}/chapters`);
    await page.waitForSelector('.app-topbar-editor-badge', { timeout: 15000 });
    // The membership feed joins alongside; the owner acts once it is live.
    await Promise.race([feedLive, new Promise((_, fail) =>
      setTimeout(() => fail(new Error('timed out: the membership feed subscribed')), 15000).unref())]);

    await api('DELETE', `/rest/v1/project_members?project_id=eq.${project.id}&user_id=eq.${member.user.id}`, undefined, owner.access_token);
    await page.waitForSelector('[role=alert]', { timeout: 15000 });
    // The notice, the way back to "/" and the project's top bar may land a render apart.
    await page.waitForFunction(() => location.pathname === '/' && !document.querySelector('.app-topbar-editor-badge'),
                               null, { timeout: 10000 }).catch(() => {});
    expectEqual(await page.textContent('[role=alert]'), 'The owner has removed your access to this project.', 'notice');
    expectEqual(await page.evaluate(() => location.pathname), '/', 'address after the removal');
    expectEqual(await page.$('.app-topbar-editor-badge'), null, 'role pill after the removal');
    expectEqual(errors, [], 'page errors');
  } finally {
    await browser.close();
    server.close();
  }
});
