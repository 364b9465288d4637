// The standard manuscript for the benchmarks: the chapters (title, order_index, content) that
// shared/bench/make_manuscript.py writes (or the script given with --manuscript), made in a
// scratch folder that is removed again.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function standardManuscript(args) {
  const maker = args.manuscript || '/work/shared/bench/make_manuscript.py';
  const scratch = mkdtempSync(join(tmpdir(), 'mirelo-bench-'));
  try {
    execFileSync('python3', [maker, scratch]);
    return JSON.parse(readFileSync(join(scratch, 'chapters.json'), 'utf8'));
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
