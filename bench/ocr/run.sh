#!/usr/bin/env bash
# OCR cost on real screen pixels, and word recall per detection size over a
# corpus of screen pictures (made once by corpus.sh, kept in the build tree).
# Starts its own virtual X server large enough for the 1300x800 window and
# stops it afterwards. Arguments go to the cost run (rounds).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD_DIR" --target bench_ocr >/dev/null
bash "$ROOT/scripts/assets/ocr-models.sh" "$BUILD_DIR" 2>/dev/null
corpus=${OCR_CORPUS:-$BUILD_DIR/ocr-corpus}
BUILD_DIR=$BUILD_DIR bash "$ROOT/bench/ocr/corpus.sh" "$corpus"
display=
for n in $(seq 150 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display QT_QPA_PLATFORM=xcb QT_LOGGING_RULES='*.debug=false'
[ -n "${OCR_SKIP_RECALL:-}" ] || "$BUILD_DIR/bin/bench_ocr" recall "$corpus"
"$BUILD_DIR/bin/bench_ocr" "$@"
