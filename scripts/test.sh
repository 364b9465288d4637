#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/env.sh"
build=${MIRELO_BUILD_DIR:-$root/build}
cd "$build"
# Twice the processors: the browser and desktop tests spend most of their time waiting on a page,
# a server or a display (about one core busy for four running), and every test waits for the
# state it reads, so a loaded machine slows it without failing it.
ctest --output-on-failure -j "$((jobs * 2))" "$@"
