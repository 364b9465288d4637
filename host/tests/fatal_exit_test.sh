#!/usr/bin/env bash
# The real executable stops with status 101 and a message, before any window, when it cannot
# start: no display, or a settings file it cannot read.
set -u
app=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; echo "--- stderr:"; cat "$tmp/err"; exit 1; }

env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" \
  XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" "$app" 2>"$tmp/err" >/dev/null
rc=$?
[[ $rc -eq 101 ]] || fail "no display: exit status $rc, expected 101"
grep -q "error while running the application: cannot open the display" "$tmp/err" ||
  fail "no display: message missing"

mkdir -p "$tmp/config/mirelo"
printf '{"updater": {"pubkey": "RWsecretkeyvalue"' >"$tmp/config/mirelo/settings.json"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" \
  XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" "$app" 2>"$tmp/err" >/dev/null
rc=$?
[[ $rc -eq 101 ]] || fail "bad settings: exit status $rc, expected 101"
grep -q "panicked during creation" "$tmp/err" || fail "bad settings: message missing"
grep -q "RWsecretkeyvalue" "$tmp/err" && fail "bad settings: the key was written out"
[[ $(wc -l <"$tmp/err") -eq 1 ]] || fail "bad settings: expected one line"
echo "ok"
