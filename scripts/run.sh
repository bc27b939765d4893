#!/usr/bin/env bash
# Sets up, builds and starts the program (with the reference server on
# loopback as its backend once that exists). Stops everything it started
# when the program quits.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$ROOT/scripts/setup.sh"

open_session run

if [ -z "${DISPLAY:-}" ]; then
  log "no DISPLAY: starting a virtual X server (the program needs an X11 session)"
  start_service "$ROOT/scripts/services/xserver.sh"
fi
for svc in "$ROOT"/scripts/services/run-*.sh; do
  [ -e "$svc" ] && start_service "$svc"
done

log "starting $BUILD_DIR/bin/Lumo10k"
"$BUILD_DIR/bin/Lumo10k" "$@"
