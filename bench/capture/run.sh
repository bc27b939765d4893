#!/usr/bin/env bash
# Request-to-card time of a capture on a GTK 3 text view, a GtkSourceView
# editor, a Qt 6 editor, a Chromium page and a picture, all started without
# accessibility switches (first capture, then median and p95 over 50 with the
# word cached; on the text view also with a real lookup to a local
# lumo_server each time) and the CPU the running
# Lumo10k takes per minute with capture on and the pointer still. Starts its
# own X desktop (Xvfb, window manager, D-Bus, accessibility bus, tray host)
# unless LUMO_BENCH_DESKTOP=session says to use the one in the environment.
# LUMO_BENCH_CAPTURES and LUMO_BENCH_IDLE_SECONDS change the run's length.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD_DIR" --target bench_capture >/dev/null

if [ "${LUMO_BENCH_DESKTOP:-}" != session ]; then
  session=$(mktemp -d "${TMPDIR:-/tmp}/lumo-bench-desktop.XXXXXX")
  chmod 700 "$session"
  trap 'bash "$ROOT/scripts/services/xserver.sh" stop "$session" || true; rm -rf "$session"' EXIT
  bash "$ROOT/scripts/services/xserver.sh" start "$session"
  source "$session/env"
fi
"$BUILD_DIR/bin/bench_capture" 2> >(grep -v -e '^QStandardPaths' -e 'ElementFromPoint failed' >&2)
LUMO_BENCH_DESKTOP=session bash "$ROOT/bench/capture/rest.sh"
