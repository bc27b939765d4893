#!/usr/bin/env bash
# Sets up, builds and starts the program (with the reference server on
# loopback as its backend once that exists). Stops everything it started
# when the program quits.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$ROOT/scripts/setup.sh"

SESSION=$(mktemp -d "${TMPDIR:-/tmp}/lumo-run.XXXXXX")
services=()
cleanup() {
  local i
  for (( i=${#services[@]}-1; i>=0; i-- )); do
    bash "${services[$i]}" stop "$SESSION" || true
  done
  rm -rf "$SESSION"
}
trap cleanup EXIT

start_service() {
  bash "$1" start "$SESSION"
  services+=("$1")
  if [ -f "$SESSION/env" ]; then source "$SESSION/env"; fi
}

if [ -z "${DISPLAY:-}" ]; then
  log "no DISPLAY: starting a virtual X server (the program needs an X11 session)"
  start_service "$ROOT/scripts/services/xserver.sh"
fi
for svc in "$ROOT"/scripts/services/run-*.sh; do
  [ -e "$svc" ] && start_service "$svc"
done

log "starting $BUILD_DIR/bin/Lumo10k"
"$BUILD_DIR/bin/Lumo10k" "$@"
