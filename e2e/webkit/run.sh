#!/usr/bin/env bash
# Serves the fixture bundle on a free loopback port and runs the WebKitGTK probe on an Xvfb
# display of its own. Usage: run.sh <probe> <fixture-dist>
set -u
probe=$1
dist=$2
command -v xdotool >/dev/null || { echo "skipped: xdotool is not installed"; exit 77; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dist" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break; sleep 0.1; done
# GTK's own simple input method: dead keys and Ctrl+Shift+U compose, as an input method does.
GTK_IM_MODULE=gtk-im-context-simple "$(dirname "$0")/../../scripts/with-xvfb.sh" -s "-screen 0 1280x800x24" "$probe" "http://127.0.0.1:$port/?richtext"
