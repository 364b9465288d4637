#!/usr/bin/env bash
# Sets up the machine, builds, and starts Mirelo Studio on this display. Without a display it
# says so and stops; MIRELO_RUN_XVFB=1 starts it on an invisible Xvfb display instead (for a
# test harness, never for a writer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && ${MIRELO_RUN_XVFB:-} != 1 ]]; then
  echo "run: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run: start it from a desktop session, or over ssh -X; a built program is at build/host/mirelo-studio." >&2
  exit 1
fi
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
app=${MIRELO_BUILD_DIR:-$root/build}/host/mirelo-studio
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "run: MIRELO_RUN_XVFB=1: starting on an invisible Xvfb display"
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$@"
fi
exec "$app" "$@"
