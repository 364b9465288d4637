// The rich-text editor in real Chromium, on the fixture's "?richtext" screen: typing, block
// edges, lists and marks by typing and shortcut, alignment, composition through the DevTools
// Protocol, paste (HTML, plain lines, hostile markup, an address onto a selection), copy and
// cut read back from the clipboard, changes a script makes without an input event, undo grouping by the editor's clock, setContent keeping the
// caret, a link click opening one page, the placeholder, editable off and re-attaching.
import { parseArgs, serve, launch, run, expectEqual } from './harness.mjs';

const args = parseArgs(process.argv.slice(2));

await run('richtext', async () => {
  const server = await serve(args.dist, args.server);
  const browser = await launch();
  try {
    const context = browser.context;
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    const page = await context.newPage();
    const errors = [];
    const requests = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(server.url + '/?richtext');
    await page.waitForFunction(() => window.mireloReady === true, null, { timeout: 15000 });

    const state = () => page.evaluate(() => { window.rtRead(); return window.rtState; });
    const html = async () => (await state()).html;
    const setContent = (h) => page.evaluate((x) => window.rtSetContent(x), h);
    const waitHtml = (h, what) =>
      page.waitForFunction((x) => { window.rtRead(); return window.rtState.html === x; }, h, { timeout: 15000 })
        .catch(async () => { throw new Error(`${what}: expected ${h}, got ${await html()}`); });
    // The editor's clock in the test's hands: changes join one undo step while it reads less
    // than 500 ms apart, however slowly a loaded machine delivers the keys.
    let clock = 1e6;
    const advanceClock = (ms) => page.evaluate((t) => window.rtClock(t), clock += ms);
    // Puts the caret after `n` characters of the editor's text (one DOM text walk).
    const caretAt = (blockIndex, offset) => page.evaluate(([b, o]) => {
      const blocks = document.querySelectorAll('#rt p, #rt h1, #rt h2, #rt li > p');
      const block = blocks[b];
      const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
      let left = o, node;
      while ((node = walker.nextNode())) {
        if (left <= node.length) { getSelection().setBaseAndExtent(node, left, node, left); return true; }
        left -= node.length;
      }
      getSelection().setBaseAndExtent(block, 0, block, 0);
      return true;
    }, [blockIndex, offset]);
    const settle = () => page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));

    // Placeholder while empty and editable; never in the HTML.
    expectEqual(await page.$eval('#rt p', (p) => [p.className, p.dataset.placeholder]),
      ['editor-placeholder', 'Start writing your story...'], 'placeholder');
    expectEqual(await html(), '<p></p>', 'empty document');

    // Typing.
    await page.click('#rt');
    await page.keyboard.type('Hello world');
    await waitHtml('<p>Hello world</p>', 'typing');
    expectEqual(await page.$$eval('#rt .editor-placeholder', (n) => n.length), 0, 'placeholder gone');

    // Enter and Backspace at block edges.
    await page.keyboard.press('Enter');
    await page.keyboard.type('second');
    await waitHtml('<p>Hello world</p><p>second</p>', 'Enter splits');
    await page.keyboard.press('Home');
    await page.keyboard.press('Backspace');
    await waitHtml('<p>Hello worldsecond</p>', 'Backspace joins');
    await page.keyboard.press('Enter');
    await waitHtml('<p>Hello world</p><p>second</p>', 'Enter again');

    // Lists by typing and shortcut; heading by typing and Backspace undoing it.
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('- item');
    await waitHtml('<p>Hello world</p><p>second</p><ul><li><p>item</p></li></ul><p></p>', 'list by typing');
    await page.keyboard.press('Control+Shift+Digit7');
    await waitHtml('<p>Hello world</p><p>second</p><ol><li><p>item</p></li></ol><p></p>', 'numbered by Ctrl+Shift+7');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('## ');
    await waitHtml('<p>Hello world</p><p>second</p><ol><li><p>item</p></li></ol><h2></h2><p></p>', 'heading by typing');
    await page.keyboard.press('Backspace');
    await waitHtml('<p>Hello world</p><p>second</p><ol><li><p>item</p></li></ol><p>## </p><p></p>', 'Backspace undoes the shortcut');

    // Marks by shortcut on a selected word.
    await setContent('<p>one two three</p>');
    await page.click('#rt');
    await page.evaluate(() => {
      const t = document.querySelector('#rt p').firstChild;
      getSelection().setBaseAndExtent(t, 4, t, 7);
    });
    await page.keyboard.press('Control+b');
    await waitHtml('<p>one <strong>two</strong> three</p>', 'Ctrl+B');
    // The toolbar follows the editor at its next render.
    await page.waitForSelector('#rt-toolbar button[title="Bold"][aria-pressed="true"]', { timeout: 3000 }).catch(() => {});
    expectEqual(await page.$eval('#rt-toolbar button[title="Bold"]', (b) => b.getAttribute('aria-pressed')), 'true', 'bold pressed');
    await page.keyboard.press('Control+i');
    await waitHtml('<p>one <strong><em>two</em></strong> three</p>', 'Ctrl+I');

    // Alignments: the toolbar (which takes the focus) and Ctrl+Shift+L/E/J.
    await page.click('#rt-toolbar button[title="Align center"]');
    await waitHtml('<p style="text-align: center">one <strong><em>two</em></strong> three</p>', 'center by button');
    await page.keyboard.press('Control+Shift+J');
    await waitHtml('<p style="text-align: justify">one <strong><em>two</em></strong> three</p>', 'Ctrl+Shift+J');
    await page.keyboard.press('Control+Shift+L');
    await waitHtml('<p style="text-align: left">one <strong><em>two</em></strong> three</p>', 'Ctrl+Shift+L');
    await page.keyboard.press('Control+Shift+E');
    await waitHtml('<p style="text-align: center">one <strong><em>two</em></strong> three</p>', 'Ctrl+Shift+E');

    // Composition through the DevTools Protocol: no change mid-composition, the text once,
    // one undo step.
    await advanceClock(0);
    await setContent('<p>ab</p>');
    await page.click('#rt');
    await caretAt(0, 1);
    const cdp = await context.newCDPSession(page);
    const before = (await state()).changes;
    await cdp.send('Input.imeSetComposition', { text: 'k', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.imeSetComposition', { text: 'ka', selectionStart: 2, selectionEnd: 2 });
    await cdp.send('Input.imeSetComposition', { text: '\u304b', selectionStart: 1, selectionEnd: 1 });
    expectEqual((await state()).changes, before, 'no change mid-composition');
    await cdp.send('Input.insertText', { text: '\u6f22' });
    await waitHtml('<p>a\u6f22b</p>', 'composed text lands once');
    expectEqual((await state()).changes, before + 1, 'one change for the composition');
    await page.keyboard.type('c');
    await waitHtml('<p>a\u6f22cb</p>', 'typing after the composition');
    await page.keyboard.press('Control+z');
    await waitHtml('<p>ab</p>', 'the composition and the typing after it undo together (within 500 ms)');

    // Undo grouping: a pause of 700 ms on the editor's clock starts a new step.
    await advanceClock(1000);
    await setContent('<p></p>');
    await page.click('#rt');
    await page.keyboard.type('ab');
    await advanceClock(700);
    await page.keyboard.type('cd');
    await page.keyboard.press('Control+z');
    await waitHtml('<p>ab</p>', 'undo the last group');
    await page.keyboard.press('Control+Shift+z');
    await waitHtml('<p>abcd</p>', 'redo');

    // Paste: HTML, plain lines, hostile HTML, an address onto a selection.
    const paste = (data) => page.evaluate((d) => {
      const dt = new DataTransfer();
      for (const [k, v] of Object.entries(d)) dt.setData(k, v);
      document.querySelector('#rt').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, data);
    await setContent('<p>xy</p>');
    await page.click('#rt');
    await caretAt(0, 1);
    await paste({ 'text/html': '<meta charset="utf-8"><b>B</b><span style="font-style:italic">I</span>' });
    await waitHtml('<p>x<strong>B</strong><em>I</em>y</p>', 'paste HTML');
    await setContent('<p></p>');
    await page.click('#rt');
    await paste({ 'text/plain': 'line one\n\nline two' });
    await waitHtml('<p>line one</p><p>line two</p>', 'paste plain lines');
    await setContent('<p></p>');
    await page.click('#rt');
    await paste({ 'text/html': '<img src="/probe-image.png" onerror="window.__pwned=1"><a href="javascript:window.__pwned=2">bad</a>' +
                              '<script>window.__pwned=3</script><svg onload="window.__pwned=4"></svg><p onclick="x()">ok</p>' });
    await waitHtml('<p>bad</p><p>ok</p>', 'hostile HTML keeps only text');
    await settle();
    expectEqual(await page.evaluate(() => window.__pwned), undefined, 'no handler ran');
    expectEqual(requests.filter((u) => u.includes('probe-image')), [], 'no request for the image');
    expectEqual(await page.$$eval('#rt a[href^="javascript"], #rt img, #rt script', (n) => n.length), 0, 'nothing hostile in the page');
    await setContent('<p>see this</p>');
    await page.click('#rt');
    await page.evaluate(() => { const t = document.querySelector('#rt p').firstChild; getSelection().setBaseAndExtent(t, 4, t, 8); });
    await paste({ 'text/plain': 'https://example.org/page' });
    await waitHtml('<p>see <a href="https://example.org/page" target="_blank" rel="noopener noreferrer nofollow">this</a></p>', 'address onto a selection');

    // Copy and cut, read back from the clipboard.
    await setContent('<h2>Title</h2><p>body <em>text</em></p>');
    await page.click('#rt');
    await page.evaluate(() => {
      const h = document.querySelector('#rt h2').firstChild, em = document.querySelector('#rt em').firstChild;
      getSelection().setBaseAndExtent(h, 2, em, 2);
    });
    await page.keyboard.press('Control+c');
    const copied = await page.evaluate(async () => {
      const items = await navigator.clipboard.read();
      const html = await (await items[0].getType('text/html')).text();
      const text = await (await items[0].getType('text/plain')).text();
      return { html, text };
    });
    expectEqual(copied.text, 'tle\n\nbody te', 'copied text');
    if (!copied.html.includes('<h2>tle</h2><p>body <em>te</em></p>')) throw new Error('copied HTML: ' + copied.html);
    await page.keyboard.press('Control+x');
    await waitHtml('<h2>Ti<em>xt</em></h2><p></p>', 'cut deletes the selection');
    expectEqual(await page.evaluate(() => navigator.clipboard.readText()), 'tle\n\nbody te', 'cut text on the clipboard');

    // A change without an input event (an extension, a spell-checker's replacement): read
    // back from the touched block, then typing goes on; one outside any block is undone.
    await setContent('<p>teh cat</p><p>end</p>');
    await page.click('#rt');
    await caretAt(1, 3);
    await settle();
    await page.evaluate(() => { document.querySelector('#rt p').firstChild.data = 'the cat'; });
    await waitHtml('<p>the cat</p><p>end</p>', 'a script\'s change is read back');
    await page.keyboard.type('!');
    await waitHtml('<p>the cat</p><p>end!</p>', 'typing after a script\'s change');
    await page.evaluate(() => {
      document.querySelector('#rt p').firstChild.data = 'the dog';
      const div = document.createElement('div');
      div.textContent = 'injected';
      document.querySelector('#rt').appendChild(div);
    });
    await waitHtml('<p>the dog</p><p>end!</p>', 'read back with a change between blocks');
    await page.waitForFunction(() => document.querySelector('#rt').innerHTML === '<p>the dog</p><p>end!</p>');
    await page.evaluate(() => { document.querySelector('#rt p').firstChild.data = 'the bird'; document.querySelector('#rt').blur(); });
    await waitHtml('<p>the bird</p><p>end!</p>', 'read back before a blur');

    // setContent with the focus in the editor: the caret keeps its place in the text.
    await setContent('<p>first</p><p>second</p>');
    await page.click('#rt');
    await caretAt(1, 3);
    await settle();
    await setContent('<p>FIRST</p><p>second</p>');
    await page.keyboard.type('Z');
    await waitHtml('<p>FIRST</p><p>secZond</p>', 'typing goes on at the same place');

    // A link click opens one page.
    await setContent('<p><a href="https://example.org/x">a link</a></p>');
    await page.waitForSelector('#rt a');
    await settle();
    const pagesBefore = context.pages().length;
    // A new page starts a new renderer: on a loaded machine that took up to 12 s.
    const opened = context.waitForEvent('page', { timeout: 45000 });
    await page.click('#rt a');
    await opened;
    await page.waitForTimeout(300);
    expectEqual(context.pages().length - pagesBefore, 1, 'pages opened by one click');
    for (const p of context.pages()) if (p !== page) await p.close();

    // Editable off: nothing typed or pasted is taken; copy works.
    await setContent('<p>fixed</p>');
    await page.evaluate(() => window.rtSetEditable(false));
    expectEqual(await page.$eval('#rt', (e) => e.getAttribute('contenteditable')), 'false', 'not editable');
    await page.click('#rt');
    await page.keyboard.type('nope');
    await paste({ 'text/plain': 'nope' });
    expectEqual(await html(), '<p>fixed</p>', 'nothing taken while not editable');
    await page.evaluate(() => window.rtSetEditable(true));

    // The page row goes and comes back: document and history stay.
    await setContent('<p></p>');
    await page.click('#rt');
    await page.keyboard.type('kept');
    await page.click('#rt-toggle-row');
    await page.waitForFunction(() => !document.querySelector('#rt'));
    await page.click('#rt-toggle-row');
    await page.waitForSelector('#rt');
    expectEqual(await page.$eval('#rt', (e) => e.innerHTML), '<p>kept</p>', 'drawn again');
    await page.click('#rt');
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    await waitHtml('<p>kept!</p>', 'typing after re-attaching');

    const log = (await state()).log;
    console.log('input seen: ' + log.join(', '));
    expectEqual(errors, [], 'page errors');
  } finally {
    await browser.close();
    server.close();
  }
});
