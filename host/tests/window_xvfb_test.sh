#!/usr/bin/env bash
# Starts the real mirelo-studio twice under Xvfb with fresh per-user folders and checks: the
# window "Mirelo Studio" of 800x600, the embedded page and its wasm, greet through the bridge,
# and a local-storage value of the first run seen by the second.
set -u
app=$1
if [[ -z ${MIRELO_UNDER_XVFB:-} ]]; then
  export MIRELO_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

tmp=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME"
export G_MESSAGES_DEBUG=mirelo  # the host's debug log also carries the page's console

fail() {
  echo "FAIL: $*"
  for f in "$tmp"/log*; do [[ -f $f ]] && { echo "--- $f"; tail -n 40 "$f"; }; done
  exit 1
}

# wait_for <seconds> <command...>: retries the command every 0.2 s.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

run_once() {
  local n=$1 expect_visits=$2
  "$app" >"$tmp/log$n" 2>&1 &
  pid=$!
  wait_for 30 xdotool search --onlyvisible --name '^Mirelo Studio$' || fail "run $n: no window"
  local wid
  wid=$(xdotool search --onlyvisible --name '^Mirelo Studio$' | head -n 1)
  local info
  info=$(xwininfo -id "$wid")
  grep -q 'Width: 800$' <<<"$info" || fail "run $n: width is not 800: $info"
  grep -q 'Height: 600$' <<<"$info" || fail "run $n: height is not 600: $info"
  [[ $(xdotool getwindowname "$wid") == "Mirelo Studio" ]] || fail "run $n: title changed"

  wait_for 30 grep -q 'mirelo-proof: greet=' "$tmp/log$n" || fail "run $n: no greeting"
  grep -q "served /index.html (text/html)" "$tmp/log$n" || fail "run $n: index.html not served"
  grep -q "served /assets/core-.*\.wasm (application/wasm)" "$tmp/log$n" || fail "run $n: no wasm"
  grep -q "mirelo-proof: greet=Hello, Mirelo! This greeting comes from the desktop host, written in C++." "$tmp/log$n" ||
    fail "run $n: wrong greeting"
  grep -q "mirelo-proof: visits=$expect_visits\$" "$tmp/log$n" ||
    fail "run $n: expected $expect_visits earlier visits"

  # Local storage is written behind the page's back; give it a moment, then close the window
  # the way the session ends it.
  sleep 0.5
  kill -TERM "$pid"
  local i
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  wait "$pid"
  local rc=$?
  pid=
  [[ $rc -eq 0 ]] || fail "run $n: exit status $rc"
}

run_once 1 0
run_once 2 1
echo ok
