#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own. Xvfb picks a free display number itself and
# reports it (-displayfd), so commands started together never share or fight over one; the
# command starts once the display answers, and the display goes when the command ends.
# Usage: with-xvfb.sh [-s "<Xvfb arguments>"] command [args...]
# Exit status: the command's; 77 (skipped) when Xvfb is not installed, or 1 under CI=true, so a
# missing install step fails there.
set -u
xvfb_args=(-screen 0 1280x800x24)
if [[ ${1:-} == -s ]]; then
  read -r -a xvfb_args <<<"$2"
  shift 2
fi
(($# > 0)) || { echo "usage: with-xvfb.sh [-s \"<Xvfb arguments>\"] command [args...]" >&2; exit 2; }

missing() {
  if [[ ${CI:-} == true ]]; then
    echo "with-xvfb: FAILED: $1 is not installed (CI=true)" >&2
    exit 1
  fi
  echo "with-xvfb: skipped: $1 is not installed" >&2
  exit 77
}
command -v Xvfb >/dev/null || missing Xvfb
command -v xauth >/dev/null || missing xauth
command -v xdpyinfo >/dev/null || missing "xdpyinfo (x11-utils)"

dir=$(mktemp -d "${TMPDIR:-/tmp}/mirelo-xvfb-XXXXXX") || exit 1
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The display only admits clients that hold this run's cookie. The server loads every entry of
# its file whatever display it names; clients look theirs up by number, added once known.
cookie=$(mcookie 2>/dev/null || od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
touch "$dir/server-auth" "$dir/client-auth"
xauth -q -f "$dir/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || exit 1

mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -nolisten tcp -noreset -auth "$dir/server-auth" "${xvfb_args[@]}" 3>"$dir/displayfd" \
  >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
number=
read -r -t 30 number <"$dir/displayfd"
if [[ ! $number =~ ^[0-9]+$ ]]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$number XAUTHORITY=$dir/client-auth
xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie" || exit 1

# Xvfb reports its number once it listens; a client's answer is the proof that it serves. With
# -noreset the server does not start over when that client leaves, which would refuse the next one.
deadline=$((SECONDS + 30))
until xdpyinfo >/dev/null 2>&1; do
  if ((SECONDS >= deadline)) || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-xvfb: the display $DISPLAY does not answer" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done

"$@"
status=$?
exit "$status"
