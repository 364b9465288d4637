#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/env.sh"
build=${MIRELO_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
