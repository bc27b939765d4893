#!/usr/bin/env bash
# One diagnostics round with a 1 MiB slice, and its crypto steps set against
# `openssl speed` on this machine (ratio 1.0 = as fast as OpenSSL's own loop).
# Goals: the whole round under 100 ms (it runs on the GUI thread once every
# ten minutes); wrap and seal within 1.5x of openssl speed.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
cmake --build "$BUILD_DIR" --target bench_diagupload >/dev/null
figures=$("$BUILD_DIR/bin/bench_diagupload")
figure() { awk -v n="$1" '$1 == "figure" && $2 == n { print $3 }' <<<"$figures"; }

# AES-256-GCM throughput at 16 KiB blocks (1000s of bytes per second) and
# RSA-2048 public-key operations per second (verify: the same modular
# exponentiation with e = 65537 that the OAEP wrap does).
gcm_kbps=$(openssl speed -seconds 2 -evp aes-256-gcm 2>/dev/null | awk '/^AES-256-GCM/ { sub(/k$/, "", $NF); print $NF }')
rsa_verify_per_s=$(openssl speed -seconds 2 rsa2048 2>/dev/null | awk '/^rsa 2048 bits/ { print $NF }')

awk -v slice="$(figure slice_bytes)" -v comp="$(figure compressed_bytes)" -v blob="$(figure blob_bytes)" \
    -v round="$(figure round_us)" -v compress="$(figure compress_us)" -v wrap="$(figure wrap_us)" \
    -v seal="$(figure seal_us)" -v seal1m="$(figure seal_1mib_us)" \
    -v gcm="$gcm_kbps" -v rsa="$rsa_verify_per_s" 'BEGIN {
  gcm_us_per_byte = 1e6 / (gcm * 1000)
  rsa_us = 1e6 / rsa
  printf "diagnostics round, %d B slice -> %d B compressed -> %d B blob\n", slice, comp, blob
  printf "  whole round (compress + key + wrap + seal): %.1f ms   goal < 100 ms: %s\n", round / 1000, (round < 100000 ? "met" : "MISSED")
  printf "  compress (qCompress 9):                     %.1f ms (%.0f %% of the round)\n", compress / 1000, 100 * compress / round
  printf "  RSA-OAEP wrap:  %.1f us vs openssl speed rsa2048 verify %.1f us: ratio %.2f   goal <= 1.5: %s\n", wrap, rsa_us, wrap / rsa_us, (wrap / rsa_us <= 1.5 ? "met" : "MISSED")
  printf "  AES-GCM seal of the compressed slice: %.1f us vs openssl speed %.1f us: ratio %.2f\n", seal, comp * gcm_us_per_byte, seal / (comp * gcm_us_per_byte)
  printf "  AES-GCM seal of 1 MiB:                %.1f us vs openssl speed %.1f us: ratio %.2f   goal <= 1.5: %s\n", seal1m, slice * gcm_us_per_byte, seal1m / (slice * gcm_us_per_byte), (seal1m / (slice * gcm_us_per_byte) <= 1.5 ? "met" : "MISSED")
}'
