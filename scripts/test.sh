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
status=0
ctest --output-on-failure --timeout 600 "$@" || status=$?
# The Windows side under Wine, in a full run, where its packages are
# installed (the setup installs scripts/deps/windows.apt).
if [ $# -eq 0 ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  bash "$ROOT/scripts/test-windows.sh" || status=$?
fi
exit $status
