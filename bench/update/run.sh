#!/usr/bin/env bash
# From publish to staged, for a change of Lumo10k alone and for the whole
# program tree, against curl fetching the same bytes over the same TLS.
# The published tree is the build's own bin/ (program, updater, runtime
# library, models); the server is a lumo_server started for the run.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
cmake --build "$BUILD_DIR" --target bench_update Lumo10k lumo_updater >/dev/null
command -v curl >/dev/null || { echo "curl is not installed (scripts/deps)"; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chmod 700 "$home"
HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home "$BUILD_DIR/bin/bench_update" "$BUILD_DIR/bin" "$@" 2>/dev/null
