#!/usr/bin/env bash
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
cmake --build "$BUILD_DIR" --target bench_speech >/dev/null
"$BUILD_DIR/bin/bench_speech"
