// The test page in real Chromium: renders, handles typing and clicks, keeps the caret in an
// input while its keyed row moves, and inserts text as text.
import { parseArgs, serve, launch, run, expectEqual } from './harness.mjs';

const args = parseArgs(process.argv.slice(2));

await run('fixture', async () => {
  const server = await serve(args.dist, args.server);
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    // Element listeners the page adds: the renderer's handlers share one per event type, on
    // the container it renders into.
    await page.addInitScript(() => {
      const add = EventTarget.prototype.addEventListener;
      window.__elementListeners = [];
      EventTarget.prototype.addEventListener = function (type, ...rest) {
        if (this instanceof Element) window.__elementListeners.push((this.id || this.tagName.toLowerCase()) + ':' + type);
        return add.call(this, type, ...rest);
      };
    });
    await page.goto(server.url + '/');
    await page.waitForSelector('h1', { timeout: 15000 });
    expectEqual(await page.textContent('h1'), 'Fixture', 'heading');

    // Promises, timers, frames, microtasks and local storage through the page layer.
    await page.waitForFunction(() => document.querySelector('#interop').textContent.split(', ').length === 9);
    expectEqual(await page.textContent('#interop'), 'args 2b, args 3c, frame, microtask, once, promise 42, removed, stored \u2713, timer', 'platform services');

    // The size observer reports the element's laid-out size.
    await page.waitForFunction(() => document.querySelector('#sized').textContent === '123x45');

    // Typing reaches state and comes back as text, never as markup.
    await page.fill('#name', '');
    await page.type('#name', 'Ana <b>x</b>');
    await page.waitForFunction(() => document.querySelector('#greeting').textContent === 'Hello, Ana <b>x</b>');
    expectEqual(await page.$$eval('#greeting b', (n) => n.length), 0, 'markup elements in the greeting');

    // One listener per type on the root, none on the page's many elements.
    expectEqual((await page.evaluate(() => window.__elementListeners)).sort().join(' '), 'root:click root:input root:keydown',
                'element listeners');

    // Clicks.
    await page.click('#add');
    await page.click('#add');
    await page.waitForFunction(() => document.querySelector('#add').textContent === 'Clicked 2');

    // The owned subtree survives re-renders, and clicks inside it reach its owner with the
    // element made by markup as their target (counted only then).
    expectEqual(await page.textContent('#owned .inner'), 'owned text', 'owned subtree');
    await page.click('#owned .inner');
    await page.waitForFunction(() => document.querySelector('#owned').dataset.clicks === '1');
    expectEqual(await page.textContent('#owned .inner'), 'owned text', 'owned subtree after re-renders');

    // The caret stays in a row's input while rows re-order around it.
    const rowOrder = () => page.$$eval('#rows li', (lis) => lis.map((li) => li.dataset.id));
    expectEqual(await rowOrder(), ['r1', 'r2', 'r3'], 'initial rows');
    const first = page.locator('#rows li[data-id="r1"] input');
    await first.click();
    await page.keyboard.type('hello');
    await page.evaluate(() => {
      const el = document.querySelector('#rows li[data-id="r1"] input');
      el.setSelectionRange(2, 4);
      window.__r1 = el;
    });
    // Moved by its own key handler (focus never leaves it) ...
    await page.keyboard.press('Control+ArrowDown');
    await page.waitForFunction(() => [...document.querySelectorAll('#rows li')].map((l) => l.dataset.id).join() === 'r2,r3,r1');
    // ... and by a window event while it is focused.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('fixture_reverse')));
    await page.waitForFunction(() => [...document.querySelectorAll('#rows li')].map((l) => l.dataset.id).join() === 'r1,r3,r2');
    const state = await page.evaluate(() => {
      const el = document.activeElement;
      return { same: el === window.__r1, start: el.selectionStart, end: el.selectionEnd, value: el.value };
    });
    expectEqual(state, { same: true, start: 2, end: 4, value: 'hello' }, 'focus and caret after re-ordering');
    await page.keyboard.type('X');
    expectEqual(await first.inputValue(), 'heXo', 'typing continues at the caret');
    expectEqual(errors, [], 'page errors');
  } finally {
    await browser.close();
    server.close();
  }
});
