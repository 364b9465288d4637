#!/usr/bin/env bash
# A bad "localServerPort" in settings.json stops start-up with status 101 and a message that
# names the key, before anything listens.
set -u
app=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/config/mirelo"
status=0
for value in '0' '70000' '"abc"' '1.5' 'null'; do
  printf '{"localServerPort": %s}' "$value" >"$tmp/config/mirelo/settings.json"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" \
    XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" timeout 20 "$app" 2>"$tmp/err" >/dev/null
  rc=$?
  if [[ $rc -ne 101 ]]; then
    echo "FAIL: localServerPort $value: exit status $rc, expected 101"; cat "$tmp/err"; status=1
  elif ! grep -q '"localServerPort" must be a whole number from 1 to 65535' "$tmp/err"; then
    echo "FAIL: localServerPort $value: message missing"; cat "$tmp/err"; status=1
  elif [[ -e "$tmp/data/mirelo/mirelo.db" ]]; then
    echo "FAIL: localServerPort $value: the server started anyway"; status=1
  fi
done
[[ $status -eq 0 ]] && echo "ok"
exit $status
