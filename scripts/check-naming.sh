#!/usr/bin/env bash
# Naming check: clang-tidy's readability-identifier-naming with the rules in .clang-tidy.
#
# Reading every source costs many minutes, so the check reads:
# - every header of a part (common, ui, server, host) through one generated source per part:
#   that is where the names other code uses are declared. A name there that breaks a rule fails
#   unless scripts/naming-baseline.txt lists it (the names the headers held when the check came
#   in, kept until they are renamed); a listed name that is gone is reported so the list shrinks;
# - the sources changed since the branch left main (or since MIRELO_NAMING_BASE): a name that
#   breaks a rule on a line the change added or altered fails.
#
#   scripts/check-naming.sh [build dir]     # its naming/ folder holds the check's work
#   MIRELO_NAMING_BASE=<rev> scripts/check-naming.sh
#   scripts/check-naming.sh --update-baseline
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [[ ${1:-} == --update-baseline ]]; then
  update=1
  shift
fi
build=${1:-${MIRELO_BUILD_DIR:-$root/build}}
baseline=$root/scripts/naming-baseline.txt
jobs=${MIRELO_NAMING_JOBS:-2}

if ! command -v clang-tidy >/dev/null; then
  echo "check-naming: clang-tidy is not installed (scripts/setup.sh installs it)" >&2
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi
work=$build/naming
rm -rf "$work"
mkdir -p "$work"
# The build's own compile database when there is one (a unity build's lists batches; the batches
# name their sources), else one configured file by file.
db=$build
if [[ ! -f $build/compile_commands.json ]]; then
  db=$work/db
  cmake -S "$root" -B "$db" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_UNITY_BUILD=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" 2>&1 ||
    { echo "check-naming: configuring $db failed (see $work/configure.log)" >&2; exit 1; }
fi

# The generated sources and their compile database (each part's headers compiled with the flags
# of one of that part's own sources), the changed sources, and the lines each change touched.
python3 - "$root" "$db" "$work" "${MIRELO_NAMING_BASE:-}" "$update" <<'EOF'
import json, os, re, subprocess, sys
root, build, work, base, update = sys.argv[1:6]
db = json.load(open(os.path.join(build, 'compile_commands.json')))
known = {}
for e in db:
    if '/Unity/unity_' not in e['file']:
        known[e['file']] = e
        continue
    # A batch's command, for each source it includes; its precompiled header is GCC's own.
    command = re.sub(r' -include \S+cmake_pch\.hxx| -Winvalid-pch', '', e['command'])
    for src in re.findall(r'#include "([^"]+)"', open(e['file']).read()):
        known[src] = {'directory': e['directory'], 'file': src, 'command': command.replace(e['file'], src)}

def git(*args):
    return subprocess.run(['git', '-C', root, *args], capture_output=True, text=True)

# clang 14 cannot read <source_location>, which these use.
unreadable = {'host/src/lib/app.hpp'}

def headers(pattern):
    return [f for f in git('ls-files', '--', pattern).stdout.split()
            if not re.search(r'/(tests|bench|fuzz)/', f) and f not in unreadable]

parts = {  # part: (headers, a source of the part whose flags see all of them)
    'common': (headers('common/*.hpp'), 'ui/shell/auth_screen.cpp'),
    'ui': (headers('ui/*.hpp'), 'ui/shell/auth_screen.cpp'),
    'server': (headers('server/src/*.hpp'), 'server/src/http/server.cpp'),
    'host': (headers('host/src/*.hpp'), 'host/src/lib/webview_app.cpp'),
}
entries = []
for part, (hs, model) in parts.items():
    if not hs: continue
    src = os.path.join(work, part + '_headers.cpp')
    with open(src, 'w') as f:
        f.writelines('#include "%s"\n' % os.path.join(root, h) for h in sorted(hs))
    e = known[os.path.join(root, model)]
    entries.append({'directory': e['directory'], 'file': src, 'command': e['command'].replace(e['file'], src)})

lines = {}
if update != '1':
    if not base:
        # On a branch: what it changed since it left main. On main itself: nothing more.
        head = git('rev-parse', 'HEAD').stdout.strip()
        mb = git('merge-base', 'HEAD', 'main')
        if mb.returncode == 0 and mb.stdout.strip() != head:
            base = mb.stdout.strip()
    if base:
        diff = git('diff', '-U0', '--diff-filter=AM', base, '--', '*.cpp', '*.hpp').stdout
        path = None
        for l in diff.split('\n'):
            if l.startswith('+++ '):
                path = l[6:] if l.startswith('+++ b/') else None
                if path and os.path.join(root, path) in known:
                    entries.append(known[os.path.join(root, path)])
                    lines[path] = []
                elif path and path.endswith('.hpp'):
                    lines[path] = []  # read through the sources that include it
                else:
                    path = None
            m = re.match(r'@@ -\S+ \+(\d+)(?:,(\d+))? @@', l)
            if m and path:
                start, count = int(m.group(1)), int(m.group(2) or 1)
                lines[path].append([start, start + count - 1])
json.dump(entries, open(os.path.join(work, 'compile_commands.json'), 'w'), indent=1)
json.dump(lines, open(os.path.join(work, 'changed_lines.json'), 'w'))
open(os.path.join(work, 'sources.txt'), 'w').write(''.join(e['file'] + '\n' for e in entries))
EOF

# Each source on its own clang-tidy, `jobs` at a time.
xargs -a "$work/sources.txt" -P "$jobs" -I{} \
  clang-tidy -p "$work" --quiet --config-file="$root/.clang-tidy" \
    --header-filter="^$root/(common|ui|server|host)/" {} > "$work/tidy.txt" 2>/dev/null || true
# A source clang-tidy could not compile was not checked at all.
if grep -q ': error: ' "$work/tidy.txt"; then
  echo "check-naming: clang-tidy could not read every source:" >&2
  grep ': error: ' "$work/tidy.txt" | head -20 >&2
  exit 1
fi

python3 - "$root" "$work" "$baseline" "$update" <<'EOF'
import json, os, re, sys
root, work, baseline, update = sys.argv[1:5]
pattern = re.compile(r"^" + re.escape(root) + r"/([^:]+):(\d+):\d+: warning: invalid case style for ([^']+) '([^']+)'")
found = set()
for l in open(os.path.join(work, 'tidy.txt')):
    m = pattern.match(l)
    # A header reached through another folder's include path reads as ui/x/../y/z.hpp.
    if m: found.add((os.path.normpath(m.group(1)), int(m.group(2)), m.group(3), m.group(4)))
# Names the compiler made up (__i0 of a range-for in a template) are nobody's; a test's own header
# is checked only on the lines a change touched, like its sources.
found = {f for f in found if not f[3].startswith('__')}
in_headers = sorted({(p, k, n) for p, _, k, n in found
                     if p.endswith('.hpp') and not re.search(r'/(tests|bench|fuzz)/', p)})
if update == '1':
    with open(baseline, 'w') as f:
        f.write('# Names in headers that break the rules in .clang-tidy, listed until they are renamed\n'
                '# (scripts/check-naming.sh --update-baseline writes this file).\n')
        f.writelines('%s\t%s\t%s\n' % h for h in in_headers)
    print('check-naming: %d names written to %s' % (len(in_headers), baseline))
    sys.exit(0)
listed = {tuple(l.rstrip('\n').split('\t')) for l in open(baseline) if l.strip() and not l.startswith('#')}
changed = json.load(open(os.path.join(work, 'changed_lines.json')))
new = [h for h in in_headers if h not in listed]
for p, line, k, n in sorted(found):
    if p in changed and any(a <= line <= b for a, b in changed[p]):
        new.append((p + ':' + str(line), k, n))
gone = sorted(listed - set(in_headers))
if gone:
    print('check-naming: renamed since the list was made (drop them from scripts/naming-baseline.txt):')
    for g in gone: print('  ' + '  '.join(g))
if new:
    print('check-naming: names that break the rules in .clang-tidy:', file=sys.stderr)
    for h in new: print('  %s: %s %s' % h, file=sys.stderr)
    sys.exit(1)
print('check-naming: ok (every header, %d changed sources)' % len(changed))
EOF
