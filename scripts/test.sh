#!/usr/bin/env bash
# Sets up and builds everything, starts the services the tests need (X server,
# window manager, D-Bus, accessibility bus, tray host, databases), runs every
# test through CTest and stops the services again.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$ROOT/scripts/setup.sh"

open_session test
for svc in "$ROOT"/scripts/services/xserver.sh "$ROOT"/scripts/services/test-*.sh; do
  [ -e "$svc" ] && start_service "$svc"
done

cd "$BUILD_DIR"
ctest --output-on-failure --timeout 600 "$@"
