#!/usr/bin/env bash
# start|stop SESSION_DIR: runs lumo_server on the default data directory
# (${LUMO_SERVER_DATA:-~/.local/share/lumo_server}) and 127.0.0.1:8443 for
# scripts/run.sh, and points the program at it through build/bin/server.ini.
set -euo pipefail
cmd=$1 session=$2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
data=${LUMO_SERVER_DATA:-$HOME/.local/share/lumo_server}

start() {
  local bin=$BUILD_DIR/bin/lumo_server
  [ -x "$bin" ] || { echo "run-server: $bin is not built" >&2; return 1; }
  "$bin" serve --data-dir "$data" --listen 127.0.0.1 --port 8443 >"$session/lumo_server.log" 2>&1 &
  echo $! >"$session/lumo_server.pid"
  for _ in $(seq 100); do
    grep -q 'listening on' "$session/lumo_server.log" && break
    kill -0 "$(cat "$session/lumo_server.pid")" 2>/dev/null || { cat "$session/lumo_server.log" >&2; return 1; }
    sleep 0.1
  done
  grep 'lumo_server:' "$session/lumo_server.log" >&2 || true
  echo "server_url=https://127.0.0.1:8443" >"$BUILD_DIR/bin/server.ini"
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
