// Tests of the utility-layer generator (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ruleFor, generate, tokensOf } from './utilities.mjs';

const cases = [
  // class name -> the rule it must produce (null: not a utility, nothing generated)
  ['p-4', '.p-4{padding:1rem}'],
  ['mt-2', '.mt-2{margin-top:0.5rem}'],
  ['px-0.5', '.px-0\\.5{padding-left:0.125rem;padding-right:0.125rem}'],
  ['z-[200010]', '.z-\\[200010\\]{z-index:200010}'],
  ['text-[0.65rem]', '.text-\\[0\\.65rem\\]{font-size:0.65rem}'],
  ['text-[#334155]', '.text-\\[\\#334155\\]{color:#334155}'],
  ['bg-zinc-800', '.bg-zinc-800{background-color:#27272a}'],
  ['bg-slate-950', '.bg-slate-950{background-color:#020617}'],
  ['border-zinc-500/80', '.border-zinc-500\\/80{border-color:rgba(113, 113, 122, 0.8)}'],
  ['!p-0', '.\\!p-0{padding:0px !important}'],
  ['hover:!bg-white', '.hover\\:\\!bg-white:hover{background-color:#ffffff !important}'],
  ['-mt-2', '.-mt-2{margin-top:-0.5rem}'],
  ['-translate-x-1/2', '.-translate-x-1\\/2{--mx-translate-x:-50%;translate:var(--mx-translate-x, 0) var(--mx-translate-y, 0)}'],
  ['dark:bg-zinc-900', '.dark .dark\\:bg-zinc-900{background-color:#18181b}'],
  ['navy:bg-slate-950', 'html[data-theme=navy] .navy\\:bg-slate-950{background-color:#020617}'],
  ['coral:text-rose-600', 'html[data-theme=coral] .coral\\:text-rose-600{color:#e11d48}'],
  ['group-hover:opacity-100', '.group:hover .group-hover\\:opacity-100{opacity:1}'],
  ['placeholder:italic', '.placeholder\\:italic::placeholder{font-style:italic}'],
  ['peer-checked:bg-sky-500', '.peer:checked ~ .peer-checked\\:bg-sky-500{background-color:#0ea5e9}'],
  ['disabled:opacity-50', '.disabled\\:opacity-50:disabled{opacity:0.5}'],
  ['focus-visible:outline-none', '.focus-visible\\:outline-none:focus-visible{outline:2px solid transparent;outline-offset:2px}'],
  ['shadow-[0_1px_2px_#0000000d]', '.shadow-\\[0_1px_2px_\\#0000000d\\]{box-shadow:0 1px 2px #0000000d}'],
  ['w-1/3', '.w-1\\/3{width:33.333333%}'],
  ['rounded-full', '.rounded-full{border-radius:9999px}'],
  ['border-b-2', '.border-b-2{border-bottom-width:2px;border-bottom-style:solid}'],
  // A width alone draws: the initial border style is none.
  ['border', '.border{border-width:1px;border-style:solid}'],
  ['border-2', '.border-2{border-width:2px;border-style:solid}'],
  ['border-t', '.border-t{border-top-width:1px;border-top-style:solid}'],
  ['space-x-2', '.space-x-2 > :not([hidden]) ~ :not([hidden]){margin-left:0.5rem}'],
  // Words of texts, unknown names and malformed pieces give nothing.
  ['Sign', null], ['hello', null], ['bg-zinc-1000', null], ['p-4.3', null], ['-flex', null],
  ['hover:', null], ['wat:p-4', null], ['bg-[url(x)]', null], ['sm:md:p-4', null], ['p-{4}', null],
];

test('each class name gives its rule', () => {
  for (const [name, css] of cases) assert.equal(ruleFor(name)?.css ?? null, css, name);
});

test('a navy utility is more specific than a dark one for the same property', () => {
  // (attributes+classes, elements): dark = (2,0), navy = (2,1)
  const specificity = (raw) => [raw.replace(/\\./g, 'x')].map((sel) => [(sel.match(/\.[^ .:[]+|\[[^\]]+\]|:(?!:)[a-z-]+/g) ?? []).length,
    (sel.match(/(^|\s)html/g) ?? []).length])[0];
  const dark = ruleFor('dark:bg-zinc-900').css.split('{')[0];
  const navy = ruleFor('navy:bg-slate-950').css.split('{')[0];
  assert.deepEqual(specificity(dark), [2, 0]);
  assert.deepEqual(specificity(navy), [2, 1]);
});

test('width steps come last, in order, and state variants after plain utilities', () => {
  const css = generate(['lg:p-1', 'sm:p-2', 'hover:p-3', 'p-4', 'p-4', 'md:p-5']);
  const order = ['.p-4{', '.hover\\:p-3:hover', '(min-width:640px)', '(min-width:768px)', '(min-width:1024px)'];
  const at = order.map((s) => css.indexOf(s));
  assert.ok(at.every((i) => i >= 0), css);
  assert.deepEqual([...at].sort((a, b) => a - b), at);
  assert.equal(css.split('.p-4{').length, 2, 'duplicates are generated once');
});

test('quotes in comments and character literals do not hide class names', () => {
  const tokens = tokensOf([
    "if (c == '\"') x = 1'000;  // don't \"mis-pair\"",
    'h("div", {cls("flex")});  /* a "p-8" and an \' */',
    'auto raw = R"css(gap-4 "not-an-end" mt-3)css"; auto url = "https://example.com/x";',
    'cls("rounded-lg");',
  ].join('\n'));
  for (const used of ['flex', 'gap-4', 'mt-3', 'rounded-lg', 'https://example.com/x']) assert.ok(tokens.includes(used), used);
  for (const unused of ['p-8', 'mis-pair', "don't"]) assert.ok(!tokens.includes(unused), unused);
});

test('only class names used in string literals are generated', () => {
  const tokens = tokensOf('h("div", {.className = "flex items-center gap-2"}); t("nav.settings"); // "p-8"\n' +
    'auto s = "escaped \\" mt-1";');
  const css = generate(tokens);
  for (const used of ['.flex{', '.items-center{', '.gap-2{', '.mt-1{']) assert.ok(css.includes(used), used);
  assert.ok(!css.includes('.p-6'));
});
