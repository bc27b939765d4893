#!/usr/bin/env bash
# Builds and runs every benchmark folder's run.sh; each prints its figures.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
for script in "$ROOT"/bench/*/run.sh; do
  echo "== $(basename "$(dirname "$script")")"
  BUILD_DIR=$BUILD_DIR bash "$script"
done
