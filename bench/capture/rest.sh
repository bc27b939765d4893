#!/usr/bin/env bash
# CPU, OCR runs, take-word lines and disk writes of the running Lumo10k while
# the pointer rests with capture on: bare desktop, a window without text, a
# picture, an open card. Starts its own X desktop unless
# LUMO_BENCH_DESKTOP=session says to use the one in the environment.
# LUMO_BENCH_REST_SECONDS changes the length of each measurement (60).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD_DIR" --target bench_rest >/dev/null

if [ "${LUMO_BENCH_DESKTOP:-}" != session ]; then
  session=$(mktemp -d "${TMPDIR:-/tmp}/lumo-bench-desktop.XXXXXX")
  chmod 700 "$session"
  trap 'bash "$ROOT/scripts/services/xserver.sh" stop "$session" || true; rm -rf "$session"' EXIT
  bash "$ROOT/scripts/services/xserver.sh" start "$session"
  source "$session/env"
fi
"$BUILD_DIR/bin/bench_rest" 2> >(grep -v -e '^QStandardPaths' -e 'ElementFromPoint failed' >&2)
