// The Word export in Chromium against mirelo-server: a project's chapters (made through REST)
// exported from the settings dialog as a download (outside the desktop host), every word in
// chapter order with page breaks before the later titles; an empty project's alert; the A5 page
// chosen in the layout form; line height typed twice keeps the last value in the row.
import { readFileSync } from 'node:fs';
import { parseArgs, launch, run, expectEqual, waitForAlert } from '../harness.mjs';
import { serveApp, signIn, visitProject, openSettings } from '../app.mjs';

const args = parseArgs(process.argv.slice(2));

// The entries of a ZIP of stored entries, read through its central directory.
function unzip(bytes) {
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (end < 0) throw new Error('no end record');
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = {};
  for (let i = 0; i < count; i++) {
    if (bytes.readUInt32LE(at) !== 0x02014b50) throw new Error('bad central directory');
    const method = bytes.readUInt16LE(at + 10);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    if (method !== 0) throw new Error(`${name} is compressed`);
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    entries[name] = bytes.subarray(start, start + size).toString('utf8');
    at += 46 + nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
  }
  return entries;
}

// The document's paragraphs as text (line breaks as "\n"), with their page-break mark.
function paragraphs(documentXml) {
  const out = [];
  for (const m of documentXml.matchAll(/<w:p>(.*?)<\/w:p>/gs)) {
    const body = m[1];
    const text = [...body.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>|<w:br\/>/g)]
      .map((t) => (t[0] === '<w:br/>' ? '\n' : t[1]))
      .join('')
      .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
    out.push({ text, pageBreak: body.includes('<w:pageBreakBefore/>'), heading: body.includes('w:val="Heading1"') });
  }
  return out;
}

// Opens a project inside the running interface (a page loaded on a project path goes back to
// the dashboard, as a restored session does).
async function exportNow(page) {
  const download = page.waitForEvent('download', { timeout: 20000 });
  await page.click('.settings-manuscript-export');
  const file = await download;
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

await run('export', async () => {
  const { server, api } = await serveApp(args);
  const browser = await launch();
  try {
    const eva = await api('POST', '/auth/v1/signup', { email: 'eva@example.com', password: 'secret-123', data: { username: 'eva_export' } });
    const token = eva.access_token, userId = eva.user.id;
    const [project] = await api('POST', '/rest/v1/projects', { title: 'Viaje: al  sur/norte', user_id: userId }, token);
    const [empty] = await api('POST', '/rest/v1/projects', { title: 'Vacío', user_id: userId }, token);
    const chapters = [
      { title: 'Uno', content: '<p>Primera <strong>línea <em>doble</em></strong> fin</p><ul><li><p>punto</p></li></ul>' },
      { title: 'Dos', content: '<h2>Encabezado</h2><p>a &amp; b &lt; c 🐉</p>' },
      { title: 'Tres', content: '<p>antes<br>después</p>' },
    ];
    for (const [i, c] of chapters.entries())
      await api('POST', '/rest/v1/chapters', { project_id: project.id, user_id: userId, order_index: i, ...c }, token);

    const page = await browser.context.newPage();
    // The page finds the server in what it hands over.
    await signIn(page, server.url, null, 'eva_export');
    await page.waitForSelector('.dashboard-root', { timeout: 15000 });

    // Export: a download named after the title, every word in chapter order.
    await visitProject(page, project.id);
    await openSettings(page);
    await page.waitForSelector('.settings-manuscript-export:not([disabled])', { timeout: 15000 });
    const first = await exportNow(page);
    expectEqual(first.name, 'Viaje_al_sur_norte_manuscrito.docx', 'file name');
    const parts = unzip(first.bytes);
    expectEqual(Object.keys(parts), ['[Content_Types].xml', '_rels/.rels', 'word/document.xml', 'word/styles.xml',
      'word/_rels/document.xml.rels', 'docProps/core.xml'], 'parts');
    const body = paragraphs(parts['word/document.xml']);
    expectEqual(body.map((p) => p.text), ['Uno', 'Primera línea doble fin', 'punto', '', 'Dos', 'Encabezado',
      'a & b < c 🐉', '', 'Tres', 'antes\ndespués'], 'paragraphs in order');
    expectEqual(body.filter((p) => p.heading).map((p) => p.text), ['Uno', 'Dos', 'Tres'], 'titles');
    expectEqual(body.map((p, i) => (p.pageBreak ? i : -1)).filter((i) => i >= 0), [3, 7], 'page breaks before Dos and Tres');
    if (!parts['word/document.xml'].includes('<w:pgSz w:w="11906" w:h="16838"/>')) throw new Error('A4 page expected');

    // A5 chosen in the layout form: the next file's page is A5 (the row holds it too).
    await page.selectOption('#manuscript-page-size', 'A5');
    const a5 = unzip((await exportNow(page)).bytes)['word/document.xml'];
    if (!a5.includes('<w:pgSz w:w="8391" w:h="11906"/>')) throw new Error('A5 page expected');

    // Line height typed 1.6 then 1.8: the row ends with 1.8.
    await page.fill('#manuscript-line-height', '1.6');
    await page.fill('#manuscript-line-height', '1.8');
    let row;
    for (let i = 0; i < 50; i++) {
      [row] = await api('GET', `/rest/v1/projects?select=line_height,canvas_size&id=eq.${project.id}`, undefined, token);
      if (row.line_height === 1.8) break;
      await page.waitForTimeout(100);
    }
    expectEqual([row.line_height, row.canvas_size], [1.8, 'A5'], 'row after the form');
    await page.reload();
    await page.waitForSelector('.dashboard-root', { timeout: 15000 });
    [row] = await api('GET', `/rest/v1/projects?select=line_height&id=eq.${project.id}`, undefined, token);
    expectEqual(row.line_height, 1.8, 'line height after a reload');

    // An empty project: the alert, no download. (Opening a project in the chapter editor gives
    // it a first chapter, so its chapters are removed through REST before the export.)
    let downloads = 0;
    page.on('download', () => downloads++);
    await visitProject(page, empty.id);
    await openSettings(page);
    await page.waitForSelector('.settings-manuscript-export:not([disabled])', { timeout: 15000 });
    for (let i = 0; i < 50; i++) {
      if ((await api('GET', `/rest/v1/chapters?select=id&project_id=eq.${empty.id}`, undefined, token)).length) break;
      await page.waitForTimeout(100);
    }
    await api('DELETE', `/rest/v1/chapters?project_id=eq.${empty.id}`, undefined, token);
    await page.click('.settings-manuscript-export');
    expectEqual(await waitForAlert(page, 'An error'), 'An error occurred while exporting to Word.', 'empty project');
    await page.waitForTimeout(300);
    expectEqual(downloads, 0, 'downloads of an empty project');
  } finally {
    await browser.close();
    server.close();
  }
});
