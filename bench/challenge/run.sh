#!/usr/bin/env bash
# Proof-of-work challenge to card (median of 20 by default): the hub with its
# challenge controller and a local lumo_server on its own challenge settings,
# in one process on the offscreen platform. Arguments go to the program
# (--rounds N).
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
cmake --build "$BUILD_DIR" --target bench_challenge >/dev/null
# A home of its own: usage statistics and the take-word log start empty.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chmod 700 "$home"
HOME=$home XDG_RUNTIME_DIR=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$BUILD_DIR/bin/bench_challenge" "$@" \
  2> >(grep -v -e 'does not support' -e '^MouseHook' -e '^HotkeyManager' -e '^PaddleOCR' -e '^OcrEngine' \
    -e '^MainWindow' -e 'systemTrayWindowChanged' >&2)
