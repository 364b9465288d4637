// The standard manuscript of the benchmarks and of the Word export check: deterministic prose in
// the chapter format the editor stores (paragraphs, section headings, bold and italic sentences,
// bullet and numbered lists, the odd empty paragraph), exactly `words` words over `chapters`
// chapters as the interface counts them (block tags separate words, inline tags do not).
//
//   import { makeManuscript } from './manuscript.mjs';  // [{ title, order_index, content }]
//   node e2e/bench/manuscript.mjs OUT_DIR [--words 150000] [--chapters 40]
//     writes OUT_DIR/chapter-NN.html (a chapter's content each), OUT_DIR/manuscript.html (every
//     chapter after an <h1> of its title) and OUT_DIR/chapters.json.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const STANDARD = { words: 150000, chapters: 40 };

// mulberry32: the same manuscript on every machine and every Node.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SYLLABLES = ['an', 'bel', 'cor', 'da', 'el', 'fen', 'gar', 'hal', 'in', 'jor', 'ka', 'lun', 'mor', 'nor', 'os',
  'pel', 'quin', 'ra', 'sel', 'tor', 'ul', 'ven', 'wy', 'xa', 'yor', 'zel', 'é', 'ñu', 'ü'];

export function makeManuscript({ words = STANDARD.words, chapters = STANDARD.chapters, seed = 20261217 } = {}) {
  words = Number(words);
  chapters = Number(chapters);
  if (!Number.isInteger(words) || words < 0 || !Number.isInteger(chapters) || chapters < 1) {
    throw new Error(`makeManuscript: words must be a whole number >= 0 and chapters >= 1 (got ${words}, ${chapters})`);
  }
  const rnd = random(seed);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const between = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
  // A vocabulary with Zipf-like frequencies, as in prose: word i drawn in proportion to 1/(i+1).
  const vocabulary = [];
  for (let i = 0; i < 6000; ++i) {
    let w = '';
    const n = 1 + Math.min(3, Math.floor(-Math.log(1 - rnd())));
    for (let k = 0; k < n; ++k) w += pick(SYLLABLES);
    vocabulary.push(w);
  }
  const cumulative = [];
  let total = 0;
  for (let i = 0; i < vocabulary.length; ++i) cumulative.push((total += 1 / (i + 1)));
  const word = () => {
    const x = rnd() * total;
    let lo = 0, hi = cumulative.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cumulative[mid] < x) lo = mid + 1; else hi = mid;
    }
    return vocabulary[lo];
  };
  const capital = (w) => w.charAt(0).toUpperCase() + w.slice(1);
  // `n` (>= 1) words as one sentence: capital first, punctuation and quotes stuck to words.
  const sentence = (n) => {
    const ws = Array.from({ length: n }, word);
    ws[0] = capital(ws[0]);
    if (n > 3 && rnd() < 0.2) ws[0] += ',';
    let s = ws.join(' ') + pick(['.', '.', '.', '?', '!', '…']);
    const r = rnd();
    if (r < 0.04) s = `<strong>${s}</strong>`;
    else if (r < 0.10) s = `<em>${s}</em>`;
    else if (r < 0.12) s = `“${s}”`;
    return s;
  };
  // Sentences of about 15 words summing to exactly `n` words.
  const sentences = (n) => {
    const out = [];
    while (n > 0) {
      const k = Math.min(n, Math.max(3, Math.round(15 + (rnd() + rnd() + rnd() - 1.5) * 10)));
      out.push(sentence(k));
      n -= k;
    }
    return out.join(' ');
  };

  const rows = [];
  for (let c = 0; c < chapters; ++c) {
    let budget = Math.floor(words / chapters) + (c < words % chapters ? 1 : 0);
    const blocks = [];
    let sinceHeading = 0;
    while (budget > 0) {
      const r = rnd();
      if (sinceHeading > 8 && r < 0.08 && budget > 40) {
        const n = between(2, 5);
        const text = Array.from({ length: n }, word);
        text[0] = capital(text[0]);
        blocks.push(`<h2>${text.join(' ')}</h2>`);
        budget -= n;
        sinceHeading = 0;
      } else if (r < 0.12 && budget > 60) {
        const tag = rnd() < 0.6 ? 'ul' : 'ol';
        const items = [];
        for (let i = between(2, 5); i > 0; --i) {
          const n = between(3, 12);
          items.push(`<li><p>${sentences(n)}</p></li>`);
          budget -= n;
        }
        blocks.push(`<${tag}>${items.join('')}</${tag}>`);
      } else if (r < 0.14) {
        blocks.push('<p></p>');
      } else {
        const n = Math.min(budget, Math.max(20, Math.round(70 + (rnd() + rnd() + rnd() - 1.5) * 60)));
        blocks.push(`<p>${sentences(n)}</p>`);
        budget -= n;
      }
      ++sinceHeading;
    }
    // The editor keeps a paragraph after a list that ends the document.
    if (blocks.length === 0 || /<\/[uo]l>$/.test(blocks[blocks.length - 1])) blocks.push('<p></p>');
    rows.push({ title: `Chapter ${c + 1}`, order_index: c, content: blocks.join('') });
  }
  return rows;
}

// The standard manuscript for a benchmark's arguments (--words, --chapters).
export function standardManuscript(args = {}) {
  return makeManuscript({ words: args.words ?? STANDARD.words, chapters: args.chapters ?? STANDARD.chapters });
}

export function writeManuscript(dir, rows) {
  mkdirSync(dir, { recursive: true });
  rows.forEach((row, i) => writeFileSync(join(dir, `chapter-${String(i + 1).padStart(2, '0')}.html`), row.content));
  writeFileSync(join(dir, 'manuscript.html'),
    '<!doctype html><html><head><meta charset="utf-8"><title>Manuscript</title></head><body>' +
    rows.map((r) => `<h1>${r.title}</h1>${r.content}`).join('') + '</body></html>');
  writeFileSync(join(dir, 'chapters.json'), JSON.stringify(rows));
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const argv = process.argv.slice(2);
  const dir = argv.find((a, i) => !a.startsWith('--') && !(argv[i - 1] ?? '').startsWith('--'));
  if (!dir) {
    console.error('usage: node e2e/bench/manuscript.mjs OUT_DIR [--words N] [--chapters N]');
    process.exit(2);
  }
  const option = (name, fallback) => {
    const i = argv.indexOf(`--${name}`);
    return i >= 0 ? Number(argv[i + 1]) : fallback;
  };
  writeManuscript(dir, makeManuscript({ words: option('words', STANDARD.words), chapters: option('chapters', STANDARD.chapters) }));
}
