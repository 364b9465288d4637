// The page-side services in real Chromium: language at start-up, routes over the History API
// (push and back), theme marks following another window's storage change, and the host bridge
// both without a host (quiet failure) and with a stand-in bridge object (ordered channel,
// raw-byte body with its header, a rejected call's message).
import { parseArgs, serve, launch, run, expectEqual } from '../../../../e2e/harness.mjs';

const args = parseArgs(process.argv.slice(2));

const reports = (page) => page.evaluate(() => window.__reports);
const waitFor = (page, entry) =>
  page.waitForFunction((e) => window.__reports.includes(e), entry, { timeout: 15000 });

await run('services page', async () => {
  const server = await serve(args.dist);
  const browser = await launch();
  try {
    const context = browser.context;
    const setup = await context.newPage();
    await setup.goto(server.url + '/');
    await setup.evaluate(() => {
      localStorage.setItem('mirelo_language', 'es');
      localStorage.setItem('mirelo_theme', 'coral');
    });

    // Outside the host.
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(server.url + '/project/abc%20d/wiki');
    await waitFor(page, 'write=the desktop host is not available');
    const first = await reports(page);
    for (const entry of ['language=es', 'text=¿Seguro que quieres eliminar a «Ana» del comparador?',
      'route=/project/abc%20d/wiki route=1 id=abc d', 'theme=coral', 'host=no',
      'update=error no_host: the desktop host is not available']) {
      expectEqual(first.includes(entry), true, entry);
    }
    expectEqual(await page.evaluate(() => [document.documentElement.className, document.documentElement.dataset.theme]),
      ['', 'coral'], 'root marks');

    // Push, then back (popstate).
    await page.evaluate(() => window.__navigate('/'));
    await waitFor(page, 'route=/ route=0 id=');
    await page.evaluate(() => history.back());
    await page.waitForFunction(() => window.__reports.filter((r) => r.startsWith('route=/project/')).length === 2);

    // Another window picks navy: the storage event re-applies the marks, the observer reports it.
    await setup.evaluate(() => localStorage.setItem('mirelo_theme', 'navy'));
    await waitFor(page, 'theme=navy');
    expectEqual(await page.evaluate(() => [document.documentElement.className, document.documentElement.dataset.theme]),
      ['dark', 'navy'], 'navy marks');

    // With the stand-in host.
    const hosted = await context.newPage();
    hosted.on('pageerror', (e) => errors.push(String(e)));
    await hosted.goto(server.url + '/?host');
    await waitFor(hosted, 'install=done');
    const second = await reports(hosted);
    for (const entry of ['host=yes', 'update=offer 0.2.2', 'write=forbidden path: /tmp/a b.docx', 'install=done']) {
      expectEqual(second.includes(entry), true, entry);
    }
    expectEqual(second.filter((r) => r.startsWith('event=')), ['event=Started', 'event=Progress', 'event=Finished'],
      'download events in index order');
    const calls = await hosted.evaluate(() => window.__calls);
    expectEqual(calls.includes('plugin:fs|write_file bytes 1,2,3 {"headers":{"path":"%2Ftmp%2Fa%20b.docx"}}'), true,
      'raw-byte write with its path header');
    expectEqual(calls.includes('plugin:updater|download_and_install {"onEvent":"__CHANNEL__:7","rid":3} {}'), true,
      'install names its channel');
    expectEqual(calls.includes('unregister 7'), true, 'channel dropped after its end');
    expectEqual(errors, [], 'page errors');
  } finally {
    await browser.close();
    await server.close();
  }
});
