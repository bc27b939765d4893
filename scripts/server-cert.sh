#!/usr/bin/env bash
# Makes sure the reference server's TLS certificate exists in DATA_DIR
# (cert.pem, key.pem; created once with openssl) and prints its SHA-256
# fingerprint as 64 upper-case hex digits. The client build pins that value.
set -euo pipefail
DATA_DIR=${1:-${LUMO_SERVER_DATA:-$HOME/.local/share/lumo_server}}
mkdir -p "$DATA_DIR"
cert="$DATA_DIR/cert.pem"
key="$DATA_DIR/key.pem"
if [ ! -s "$cert" ] || [ ! -s "$key" ]; then
  umask 077
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
    -keyout "$key.tmp" -out "$cert.tmp" >/dev/null 2>&1
  mv "$key.tmp" "$key"
  mv "$cert.tmp" "$cert"
fi
openssl x509 -in "$cert" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr 'a-f' 'A-F'
