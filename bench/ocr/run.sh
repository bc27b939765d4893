#!/usr/bin/env bash
# OCR stage cost on real screen pixels. Starts its own virtual X server large
# enough for the 1300x800 window and stops it afterwards.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD_DIR" --target bench_ocr >/dev/null
bash "$ROOT/scripts/assets/ocr-models.sh" "$BUILD_DIR" 2>/dev/null
display=
for n in $(seq 150 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display QT_QPA_PLATFORM=xcb QT_LOGGING_RULES='*.debug=false' "$BUILD_DIR/bin/bench_ocr" "$@"
