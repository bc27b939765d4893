#!/usr/bin/env bash
# Lookup path figures; the proof-of-work speed is set against OpenSSL's
# SHA-256 on 16-byte blocks on this machine. The round trips go to a
# lumo_server that the benchmark starts on 127.0.0.1.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
cmake --build "$BUILD_DIR" --target bench_lookup >/dev/null
# A take-word log of its own, so every run starts from an empty file.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
out=$(XDG_RUNTIME_DIR=$runtime "$BUILD_DIR/bin/bench_lookup" "$@" 2>/dev/null)
echo "$out"
pow=$(sed -n 's/^proof-of-work search: \([0-9]*\) hashes\/s/\1/p' <<<"$out")
kbytes=$(openssl speed -evp sha256 -bytes 16 -seconds 1 2>/dev/null | awk '/^sha256/ {sub("k","",$2); print $2}')
if [ -n "$pow" ] && [ -n "$kbytes" ]; then
  awk -v pow="$pow" -v kb="$kbytes" 'BEGIN {
    ref = kb * 1000 / 16
    printf "openssl speed sha256, 16-byte blocks: %.0f hashes/s; search/openssl = %.2f\n", ref, pow / ref }'
fi
