#!/usr/bin/env bash
# Sets up and builds everything, starts the services the tests need (X server,
# window manager, D-Bus, accessibility bus, tray host, databases), runs every
# test through CTest and stops the services again.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$ROOT/scripts/setup.sh"

SESSION=$(mktemp -d "${TMPDIR:-/tmp}/lumo-test.XXXXXX")
chmod 700 "$SESSION"
services=()
cleanup() {
  local i
  for (( i=${#services[@]}-1; i>=0; i-- )); do
    bash "${services[$i]}" stop "$SESSION" || true
  done
  rm -rf "$SESSION"
}
trap cleanup EXIT

for svc in "$ROOT"/scripts/services/xserver.sh "$ROOT"/scripts/services/test-*.sh; do
  [ -e "$svc" ] || continue
  bash "$svc" start "$SESSION"
  services+=("$svc")
  if [ -f "$SESSION/env" ]; then source "$SESSION/env"; fi
done

cd "$BUILD_DIR"
ctest --output-on-failure --timeout 600 "$@"
