#!/usr/bin/env bash
# Starts the real mirelo-studio twice with fresh per-user folders and checks what shows from
# outside: the window "Mirelo Studio" of 800x600, the embedded page and its wasm served from the
# table (the host's log), the in-process server (an account made in the first run signs in
# during the second; its files under XDG_DATA_HOME), and a clean stop on SIGTERM. A third run
# names a shared server in settings.json: the host hands that one over and starts none.
# What the page does inside the window (painted screens, the handover it got, the bridge, the
# flush on close) is checked by host.window_ui.*.
# Usage (on a display of its own: scripts/with-xvfb.sh): window_xvfb_test.sh <mirelo-studio> <mirelo-server>
set -u
app=$1
server_bin=$2
[[ -n ${DISPLAY:-} ]] || { echo "FAIL: no display; run it through scripts/with-xvfb.sh"; exit 1; }

tmp=$(mktemp -d)
pid=
server_pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  [[ -n $server_pid ]] && kill -KILL "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME"
export G_MESSAGES_DEBUG=mirelo  # the host's debug log names each file it serves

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

# backend_of <log>: the address of the in-process server the host logged.
backend_of() {
  sed -n 's/.*in-process server listening on \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$1" | head -n 1
}

anon_key() {
  "$server_bin" anon-key --secret-file "$XDG_DATA_HOME/mirelo/server-secret"
}

# post <url> <key> <json>: prints the HTTP status.
post() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H "apikey: $2" -H 'Content-Type: application/json' \
    --data "$3" "$1"
}

account='{"email": "ada@example.org", "password": "correct horse 1", "data": {"username": "ada"}}'
signin='{"email": "ada@example.org", "password": "correct horse 1"}'

run_once() {
  local n=$1 mode=$2
  local started
  started=$(date +%s%N)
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

  wait_for 30 grep -q "served /assets/core-.*\.wasm (application/wasm)" "$tmp/log$n" || fail "run $n: no wasm"
  grep -q "served /index.html (text/html)" "$tmp/log$n" || fail "run $n: index.html not served"
  echo "run $n: the interface's wasm was served within $(( ($(date +%s%N) - started) / 1000000 )) ms of start"

  case $mode in
    first | second)
      local url key
      url=$(backend_of "$tmp/log$n")
      [[ -n $url ]] || fail "run $n: no in-process server"
      [[ -f $XDG_DATA_HOME/mirelo/mirelo.db ]] || fail "run $n: no database under XDG_DATA_HOME"
      [[ $(stat -c %a "$XDG_DATA_HOME/mirelo/server-secret") == 600 ]] || fail "run $n: the secret file is not 0600"
      key=$(anon_key) || fail "run $n: no key from the secret file"
      if [[ $mode == first ]]; then
        [[ $(post "$url/auth/v1/signup" "$key" "$account") == 200 ]] || fail "run $n: sign-up refused"
      else
        [[ $(post "$url/auth/v1/token?grant_type=password" "$key" "$signin") == 200 ]] ||
          fail "run $n: the account of the first run is gone"
      fi
      ;;
    shared)
      grep -q "using the shared server $shared_url" "$tmp/log$n" || fail "run $n: the shared server was not used"
      ! grep -q 'in-process server listening' "$tmp/log$n" || fail "run $n: started its own server"
      ;;
  esac

  # Close the window the way the session ends it.
  kill -TERM "$pid"
  local i
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  wait "$pid"
  local rc=$?
  pid=
  [[ $rc -eq 0 ]] || fail "run $n: exit status $rc"
}

run_once 1 first
run_once 2 second

# A group's server named in the settings file.
"$server_bin" --listen 127.0.0.1:0 --database "sqlite:$tmp/shared.db" --storage "$tmp/shared-storage" \
  --secret-file "$tmp/shared-secret" --quiet 2>"$tmp/log-server" &
server_pid=$!
wait_for 10 grep -q 'listening on' "$tmp/log-server" || fail "the shared server did not start"
shared_url="http://$(sed -n 's/.*listening on \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$tmp/log-server")"
shared_key=$("$server_bin" anon-key --secret-file "$tmp/shared-secret")
mkdir -p "$XDG_CONFIG_HOME/mirelo"
printf '{"backendUrl": "%s", "backendAnonKey": "%s"}\n' "$shared_url" "$shared_key" >"$XDG_CONFIG_HOME/mirelo/settings.json"
run_once 3 shared
echo ok
