#!/usr/bin/env bash
# start|stop SESSION_DIR: runs lumo_server for scripts/run.sh on its default
# data directory (server_data_dir in scripts/lib.sh) and its default address,
# loopback at the port the program's built-in server address names.
set -euo pipefail
cmd=$1 session=$2
source "$(dirname "$0")/../lib.sh"
data=$(server_data_dir)

start() {
  local bin=$BUILD_DIR/bin/lumo_server
  [ -x "$bin" ] || { echo "run-server: $bin is not built" >&2; return 1; }
  "$bin" serve --data-dir "$data" >"$session/lumo_server.log" 2>&1 &
  echo $! >"$session/lumo_server.pid"
  for _ in $(seq 100); do
    grep -q 'listening on' "$session/lumo_server.log" && break
    kill -0 "$(cat "$session/lumo_server.pid")" 2>/dev/null || { cat "$session/lumo_server.log" >&2; return 1; }
    sleep 0.1
  done
  grep 'lumo_server:' "$session/lumo_server.log" >&2 || true
}

stop() {
  [ -f "$session/lumo_server.pid" ] || return 0
  local pid
  pid=$(cat "$session/lumo_server.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$session/lumo_server.pid"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop SESSION_DIR" >&2; exit 2 ;;
esac
