#!/usr/bin/env bash
# Starts a throw-away PostgreSQL 15 cluster on a free loopback port for the tests.
# Usage: pg_start.sh STATE_DIR [TEMPLATE_TOOL]. Writes STATE_DIR/url (a superuser URL, trust
# auth on loopback only) and STATE_DIR/data (the cluster folder, for pg_stop.sh). With
# TEMPLATE_TOOL (mirelo_pg_schema_template), also makes the server's schema once in a template
# database and writes its name to STATE_DIR/template.
set -euo pipefail
state=${1:?state dir}
tool=${2:-}
mkdir -p "$state"
rm -f "$state/url" "$state/template"

bindir=${MIRELO_PG_BINDIR:-}
if [[ -z $bindir ]]; then
  for d in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    [[ -x $d/initdb ]] && { bindir=$d; break; }
  done
fi
[[ -x $bindir/initdb ]] || { echo "pg_start: no PostgreSQL server binaries (install package postgresql)" >&2; exit 1; }

# initdb refuses to run as root: the cluster then belongs to the postgres account.
as=()
if [[ $(id -u) -eq 0 ]]; then
  id -u postgres >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin postgres
  as=(runuser -u postgres --)
fi

# As root the cluster's owner must reach the folder: /tmp, not a private TMPDIR.
tmp=${TMPDIR:-/tmp}
[[ ${#as[@]} -gt 0 ]] && tmp=/tmp
data=$(mktemp -d "$tmp/mirelo-pg-XXXXXX")
chmod 700 "$data"
[[ ${#as[@]} -gt 0 ]] && chown postgres "$data"
echo "$data" > "$state/data"

"${as[@]}" "$bindir/initdb" -D "$data/cluster" -U mirelo --auth=trust -E UTF8 --locale=C.UTF-8 >"$data/initdb.log" 2>&1 \
  || { cat "$data/initdb.log" >&2; exit 1; }

for attempt in 1 2 3 4 5 6 7 8; do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue  # taken
  if "${as[@]}" "$bindir/pg_ctl" -D "$data/cluster" -l "$data/server.log" -w -t 30 start \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $data -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
      >/dev/null 2>&1; then
    url="postgresql://mirelo@127.0.0.1:$port/postgres"
    if [[ -n $tool ]]; then
      "$tool" "$url" mirelo_schema_template || { echo "pg_start: the schema template failed" >&2; exit 1; }
      echo mirelo_schema_template > "$state/template"
    fi
    echo "$url" > "$state/url"
    echo "pg_start: PostgreSQL on 127.0.0.1:$port ($data)"
    exit 0
  fi
done
cat "$data/server.log" >&2 || true
exit 1
