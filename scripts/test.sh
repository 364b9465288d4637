#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/env.sh"
build=${MIRELO_BUILD_DIR:-$root/build}
cd "$build"
# CTest starts the tests it knows to be long first, from the times of earlier runs or a test's
# COST (the browser tests state theirs). A fresh build has no times and would start the desktop
# and style tests (long, numbered last) at the end, leaving the other processors idle behind
# them: give those a cost until CTest has measured them.
costs=Testing/Temporary/CTestCostData.txt
if [[ ! -f $costs ]]; then
  mkdir -p "$(dirname "$costs")"
  {
    { ctest -N -L xvfb && ctest -N -R '^(style|server\.fuzz)\.'; } |
      sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*/\1 1 30/p'
    echo ---
  } > "$costs"
fi
ctest --output-on-failure -j "$jobs" "$@"
