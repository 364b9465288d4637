#!/usr/bin/env bash
# Stops the cluster of pg_start.sh and removes its folder. Usage: pg_stop.sh STATE_DIR.
set -uo pipefail
state=${1:?state dir}
[[ -f $state/data ]] || exit 0
data=$(cat "$state/data")
bindir=${MIRELO_PG_BINDIR:-}
if [[ -z $bindir ]]; then
  for d in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    [[ -x $d/pg_ctl ]] && { bindir=$d; break; }
  done
fi
as=()
[[ $(id -u) -eq 0 ]] && as=(runuser -u postgres --)
if [[ -d $data/cluster ]]; then
  "${as[@]}" "$bindir/pg_ctl" -D "$data/cluster" -m fast -w -t 30 stop >/dev/null 2>&1 || true
fi
case $data in
  */mirelo-pg-*) rm -rf "$data" ;;
esac
rm -f "$state/data" "$state/url"
exit 0
