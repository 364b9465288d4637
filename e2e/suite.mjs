// Runs several browser-test files one after another in one program and one Chromium, which saves
// each file's start (node, playwright, the browser). Each file's scenarios report as they do alone
// ("name: passed in N ms" or "name: FAILED" with the failed step); the suite fails when any does,
// and a failure does not stop the files after it.
//   node e2e/suite.mjs a.test.mjs --dist <dir> --server <bin> b.test.mjs --dist <dir> ...
// Each file sees the arguments that follow it, as its process.argv.
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { beginSuite, endSuite } from './harness.mjs';

const files = [];
for (const arg of process.argv.slice(2)) {
  if (arg.endsWith('.mjs')) files.push({ file: resolve(arg), args: [] });
  else if (files.length) files[files.length - 1].args.push(arg);
  else { console.error(`suite: "${arg}" before the first test file`); process.exit(2); }
}
if (!files.length) { console.error('suite: no test files'); process.exit(2); }

const suite = beginSuite();
const node = process.argv[0];
for (const { file, args } of files) {
  process.argv = [node, file, ...args];
  const before = suite.passed.length + suite.failed.length;
  try {
    await import(pathToFileURL(file).href);
  } catch (e) {
    console.error(`${file}: FAILED\n${e.stack || e}`);
    suite.failed.push(file);
  }
  if (suite.passed.length + suite.failed.length === before) {
    console.error(`${file}: FAILED: it ran no scenario`);
    suite.failed.push(file);
  }
}
await endSuite();
if (suite.failed.length) console.error(`suite: ${suite.failed.length} of ${suite.passed.length + suite.failed.length} failed: ${suite.failed.join(', ')}`);
process.exit(suite.failed.length ? 1 : 0);
