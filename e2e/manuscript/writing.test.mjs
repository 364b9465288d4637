// The chapter editor keeps what is written, in Chromium against mirelo-server: a reload right
// after typing; chapter notes typed in one chapter then another, each on its own row; two
// editors on one chapter, where the one who only reads and switches writes nothing; five words
// typed into a loaded 1,000-word chapter add five to today's writing history; a chapter of a
// megabyte loads and saves.
import { parseArgs, launch, run, expectEqual, until } from '../harness.mjs';
import { serveApp, signIn, visitProject, flushWrites, waitActiveChapter as waitActive } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

const openProject = (page, projectId) => visitProject(page, projectId, '.editor-view-root');

// Puts the caret at the end of the page's text (focused, not clicked: the panels float over it).
async function caretAtEnd(page) {
  await page.focus('.editor-page .editor-richtext');
  await page.keyboard.press('Control+End');
}

await run('manuscript.writing', async () => {
  const { server, anonKey, api, signUp } = await serveApp(args);
  const browsers = [];
  try {
    const owner = await signUp('writer_ms');
    const token = owner.access_token;
    const newProject = async (title, chapters) => {
      const [project] = await api('POST', '/rest/v1/projects', { title, user_id: owner.user.id }, token);
      for (const [i, [chapterTitle, content]] of chapters.entries())
        await api('POST', '/rest/v1/chapters', { project_id: project.id, user_id: owner.user.id, title: chapterTitle, content, order_index: i }, token);
      return project;
    };
    const chaptersOf = (project) => api('GET', `/rest/v1/chapters?project_id=eq.${project.id}&order=order_index.asc`, undefined, token);
    const thousand = Array.from({ length: 100 }, (_, i) => `<p>word${i} a b c d e f g h i</p>`).join('');
    const book = await newProject('Book', [['Alpha', '<p>Alpha text.</p>'], ['Beta', '<p>Beta text.</p>'], ['Long', thousand], ['Empty', '']]);
    const para = '<p>' + 'lorem ipsum dolor sit amet '.repeat(37).trim() + '</p>';
    const mega = para.repeat(Math.ceil(1024 * 1024 / para.length));
    const big = await newProject('Big', [['Huge', mega]]);

    const first = await launch();
    browsers.push(first);
    const page = await first.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await signIn(page, server.url, anonKey, 'writer_ms');
    await openProject(page, book.id);
    await waitActive(page, 'Alpha');

    // --- a reload within 200 ms of typing keeps the text.
    await caretAtEnd(page);
    await page.keyboard.type(' Kept over a reload.');
    await page.reload();
    const rows = await until('the text written before the page went', async () => {
      const r = await chaptersOf(book);
      return r[0].content === '<p>Alpha text. Kept over a reload.</p>' ? r : null;
    }, 5000);
    expectEqual(rows[1].content, '<p>Beta text.</p>', 'the other chapter');
    await page.waitForSelector('.app-authenticated-shell', { timeout: 15000 });
    await openProject(page, book.id);
    await waitActive(page, 'Alpha');
    await page.waitForSelector('.editor-page .editor-richtext', { timeout: 10000 });
    // The chapter's text enters the page once its editor is there, maybe a render after its title.
    await page.waitForFunction(() => document.querySelector('.editor-page .editor-richtext')?.textContent === 'Alpha text. Kept over a reload.',
                               null, { timeout: 10000 }).catch(() => {});
    expectEqual(await page.$eval('.editor-page .editor-richtext', (e) => e.textContent), 'Alpha text. Kept over a reload.', 'after the reload');

    // --- chapter notes typed in Alpha, then in Beta right after switching: each on its own row.
    await page.fill('.editor-chapter-notes-panel textarea', 'Notes of Alpha');
    await page.click('.editor-chapter-title:text-is("Beta")');
    await waitActive(page, 'Beta');
    expectEqual(await page.inputValue('.editor-chapter-notes-panel textarea'), '', 'Beta starts without notes');
    await page.fill('.editor-chapter-notes-panel textarea', 'Notes of Beta');
    await page.click('.editor-chapter-title:text-is("Alpha")');
    await waitActive(page, 'Alpha');
    expectEqual(await page.inputValue('.editor-chapter-notes-panel textarea'), 'Notes of Alpha', 'Alpha keeps its notes');
    await until('each chapter its notes', async () => {
      const r = await chaptersOf(book);
      return r[0].notes === 'Notes of Alpha' && r[1].notes === 'Notes of Beta' && r[2].notes == null;
    });

    // --- two editors on one chapter: the one who only reads and switches writes nothing, also
    // on a chapter that was empty when the reader opened it (the editor's own form of it differs).
    const second = await launch();
    browsers.push(second);
    const reader = await second.context.newPage();
    reader.on('pageerror', (e) => errors.push(String(e)));
    await signIn(reader, server.url, anonKey, 'writer_ms');
    await openProject(reader, book.id);
    await waitActive(reader, 'Alpha');
    await reader.click('.editor-chapter-title:text-is("Empty")');
    await waitActive(reader, 'Empty');
    const typed = {
      Alpha: '<p>Alpha text. Kept over a reload. Typed while the other reads.</p>',
      Empty: '<p>Typed while the other reads.</p>',
    };
    await caretAtEnd(page);
    await page.keyboard.type(' Typed while the other reads.');
    await page.click('.editor-chapter-title:text-is("Empty")');
    await waitActive(page, 'Empty');
    await caretAtEnd(page);
    await page.keyboard.type('Typed while the other reads.');
    await page.waitForSelector('.toast-popup--shown:text-is("Saved")', { timeout: 5000 });
    const before = await until('the typist\'s texts written', async () => {
      const r = await chaptersOf(book);
      return r[0].content === typed.Alpha && r[3].content === typed.Empty ? r : null;
    });
    // The reader's page still shows the old texts; focusing them and switching writes nothing.
    await reader.focus('.editor-page .editor-richtext');
    await reader.focus('.editor-chapter-notes-panel textarea');
    await reader.click('.editor-chapter-title:text-is("Alpha")');
    await waitActive(reader, 'Alpha');
    await reader.focus('.editor-page .editor-richtext');
    await reader.click('.editor-chapter-title:text-is("Beta")');
    await waitActive(reader, 'Beta');
    // Whatever the reader's page still meant to write goes out now and is answered.
    await flushWrites(reader);
    const after = await chaptersOf(book);
    expectEqual([after[0].content, after[3].content], [typed.Alpha, typed.Empty], 'the typist\'s texts stay');
    expectEqual(after.map((r) => r.updated_at), before.map((r) => r.updated_at), 'the reader wrote nothing');

    // --- five words typed into a loaded 1,000-word chapter add five to today.
    const today = () => page.evaluate(() => {
      const d = new Date();
      const key = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
      return JSON.parse(localStorage.getItem('mirelo_writing_history') || '{}')[key] || 0;
    });
    await page.click('.editor-chapter-title:text-is("Long")');
    await waitActive(page, 'Long');
    await page.waitForSelector('.editor-chapters-words:text-is("Words: 1,000")');
    const start = await today();
    await caretAtEnd(page);
    await page.keyboard.type(' one two three four five');
    await page.waitForSelector('.editor-chapters-words:text-is("Words: 1,005")');
    expectEqual(await today() - start, 5, 'words added today');
    await page.waitForSelector('.toast-popup--shown:text-is("Saved")', { timeout: 5000 });

    // --- a chapter of a megabyte loads, takes typing and is saved whole.
    await openProject(page, big.id);
    await waitActive(page, 'Huge');
    await caretAtEnd(page);
    await page.keyboard.type(' end');
    await until('the megabyte chapter saved', async () => {
      const [row] = await chaptersOf(big);
      return row.content.length === mega.length + 4 && row.content.endsWith('amet end</p>');
    }, 15000);

    expectEqual(await page.evaluate(() => window.__alerts), [], 'alerts');
    expectEqual(errors, [], 'page errors');
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
});
