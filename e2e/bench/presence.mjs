// Presence benchmark (not a test), in Chromium against mirelo-server on the product interface:
// 1,000 writers online and the Social section open on 200 friends; one writer joins or leaves.
// Times the script from the presence message reaching the page's socket to the end of the
// render that redraws the dots (the frame's wait left out): the message handler, plus the
// frame's callbacks up to and including the interface's render. Friendships and their profiles
// are answered by the page's network layer (200 made-up friends); the presence messages are
// handed to the page's real realtime socket.
//   node e2e/bench/presence.mjs --dist build/ui-dist --server build/server/mirelo-server [--rounds 60]
// Exits 1 when the median or p95 is over 16 ms (--budget changes it).
import { parseArgs, serve, launch } from '../harness.mjs';
import { signUp, rest } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds || 60);
const budgetMs = Number(args.budget || 16);
const ONLINE = 1000;
const FRIENDS = 200;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: Number(s[Math.floor(s.length / 2)].toFixed(2)), p95: Number(s[Math.floor(s.length * 0.95)].toFixed(2)),
    max: Number(s[s.length - 1].toFixed(2)) };
};
const pad = (i) => String(i).padStart(4, '0');
const friendId = (i) => `00000000-0000-4000-8000-00000000${pad(i)}`;
const strangerId = (i) => `00000000-0000-4000-9000-00000000${pad(i)}`;
const meta = (id, name, ref) => ({ metas: [{ userId: id, username: name, avatar_url: null, phx_ref: ref }] });

const server = await serve(args.dist, args.server, { required: true });
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  // Keeps the page's realtime sockets reachable, so messages can be handed to them.
  await page.addInitScript(() => {
    localStorage.setItem('hideWelcomeModal', 'true');
    const Native = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = class extends Native {
      constructor(...a) { super(...a); window.__sockets.push(this); }
    };
  });
  await page.goto(server.url + '/');
  await signUp(page, 'bench_presence');
  const me = (await rest(page, 'GET', '/rest/v1/profiles?select=id&limit=1')).userId;

  await page.route('**/rest/v1/friendships?*', (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    const rows = [];
    for (let i = 0; i < FRIENDS; i++) {
      rows.push({ id: `f-${i}`, requester_id: i % 2 ? me : friendId(i), addressee_id: i % 2 ? friendId(i) : me, status: 'accepted' });
    }
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(rows) });
  });
  await page.route('**/rest/v1/profiles?*', (route) => {
    const url = decodeURIComponent(route.request().url());
    if (!url.includes('00000000-0000-4000-8000')) return route.continue();
    const rows = [];
    for (let i = 0; i < FRIENDS; i++) rows.push({ id: friendId(i), username: `friend_${pad(i)}`, avatar_url: null });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(rows) });
  });

  // 1,000 online: this writer, every friend but the last, and strangers.
  const state = { [me]: meta(me, 'bench_presence', 'me') };
  for (let i = 0; i < FRIENDS - 1; i++) state[friendId(i)] = meta(friendId(i), `friend_${pad(i)}`, `f${i}`);
  for (let i = 0; Object.keys(state).length < ONLINE; i++) state[strangerId(i)] = meta(strangerId(i), `stranger_${pad(i)}`, `s${i}`);
  await page.waitForFunction(() => window.__sockets.some((s) => s.url.includes('/realtime/') && s.readyState === 1));
  await page.evaluate((payload) => {
    const socket = window.__sockets.find((s) => s.url.includes('/realtime/') && s.readyState === 1);
    window.__presence = (event, body) => socket.dispatchEvent(new MessageEvent('message', {
      data: JSON.stringify({ topic: 'realtime:social_presence', event, payload: body, ref: null }) }));
    window.__presence('presence_state', payload);
  }, state);

  await page.click('.nav-menu-container button:has(.nav-text:text-is("Settings"))');
  await page.click('.settings-modal-nav-item[data-section="social"]');
  await page.waitForFunction((n) => document.querySelectorAll('.social-friends-list .social-friend-row').length === n, FRIENDS);
  const onlineDots = () => page.$$eval('.social-friends-list .social-presence-dot--online', (els) => els.length);
  if ((await onlineDots()) !== FRIENDS - 1) throw new Error(`expected ${FRIENDS - 1} green dots, got ${await onlineDots()}`);

  // Each round: the last friend joins or leaves (its dot changes), or a stranger does.
  const times = { friend: [], stranger: [] };
  const split = { handler: [], frame: [] };
  for (let i = 0; i < rounds; i++) {
    const friend = i % 2 === 0;
    const joining = Math.floor(i / 2) % 2 === 0;
    const id = friend ? friendId(FRIENDS - 1) : strangerId(5000);
    const entry = meta(id, friend ? `friend_${pad(FRIENDS - 1)}` : 'stranger_x', `r${i}`);
    const diff = joining ? { joins: { [id]: entry }, leaves: {} } : { joins: {}, leaves: { [id]: entry } };
    // Keys left to leave carry the ref of their join.
    if (!joining) diff.leaves[id].metas[0].phx_ref = `r${i - 2}`;
    const ms = await page.evaluate((body) => new Promise((done) => {
      let frameStart = 0;
      requestAnimationFrame(() => { frameStart = performance.now(); });
      const t0 = performance.now();
      window.__presence('presence_diff', body);
      const handler = performance.now() - t0;
      requestAnimationFrame(() => done([handler, performance.now() - frameStart]));
    }), diff);
    times[friend ? 'friend' : 'stranger'].push(ms[0] + ms[1]);
    split.handler.push(ms[0]);
    split.frame.push(ms[1]);
    if (friend) {
      const expected = joining ? FRIENDS : FRIENDS - 1;
      const dots = await onlineDots();
      if (dots !== expected) throw new Error(`round ${i}: expected ${expected} green dots, got ${dots}`);
    }
  }
  const all = [...times.friend, ...times.stranger];
  const result = { online: ONLINE, friends: FRIENDS, rounds, friendJoinLeaveMs: stats(times.friend),
    strangerJoinLeaveMs: stats(times.stranger), allMs: stats(all),
    messageHandlerMs: stats(split.handler), frameMs: stats(split.frame) };
  console.log(JSON.stringify(result));
  if (result.allMs.median > budgetMs || result.allMs.p95 > budgetMs) {
    console.error(`over budget: median ${result.allMs.median} ms, p95 ${result.allMs.p95} ms (budget ${budgetMs} ms)`);
    process.exitCode = 1;
  }
} finally {
  await browser.close();
  server.close();
}
