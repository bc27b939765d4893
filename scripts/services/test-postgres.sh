#!/usr/bin/env bash
# start|stop SESSION_DIR: a throwaway PostgreSQL cluster on loopback for the
# server suites. Appends `export LUMO_TEST_PG=...` to SESSION_DIR/env. Runs
# the cluster as an unprivileged user when invoked as root.
set -euo pipefail
cmd=$1 session=$2
pgdir=
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$owner" -- "$@"
  else
    "$@"
  fi
}

start() {
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "test-postgres: PostgreSQL server binaries not found (apt-get install postgresql); server suites skip PostgreSQL" >&2
    return 0
  fi
  owner=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then owner=postgres; id "$owner" >/dev/null 2>&1 || owner=nobody; fi
  # Outside the private session folder, which the cluster's user may not enter.
  pgdir=$(mktemp -d "${TMPDIR:-/tmp}/lumo-pg.XXXXXX")
  chown "$owner" "$pgdir"
  echo "$pgdir" >"$session/postgres.dir"
  as_owner "$bindir/initdb" -D "$pgdir/data" -U lumo --auth=trust -E UTF8 --locale=C >"$pgdir/initdb.log" 2>&1
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  as_owner "$bindir/pg_ctl" -D "$pgdir/data" -l "$pgdir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $pgdir -c fsync=off -c max_connections=200" start >/dev/null
  echo "$owner" >"$pgdir/owner"
  echo "export LUMO_TEST_PG='host=127.0.0.1 port=$port dbname=postgres user=lumo'" >>"$session/env"
}

stop() {
  [ -f "$session/postgres.dir" ] || return 0
  pgdir=$(cat "$session/postgres.dir")
  [ -f "$pgdir/owner" ] || return 0
  owner=$(cat "$pgdir/owner")
  as_owner "$bindir/pg_ctl" -D "$pgdir/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$pgdir" "$session/postgres.dir"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop SESSION_DIR" >&2; exit 2 ;;
esac
