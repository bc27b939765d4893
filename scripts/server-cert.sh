#!/usr/bin/env bash
# server-cert.sh DATA_DIR: makes the lumo_server certificate and key in
# DATA_DIR when they are absent (EC P-256, self-signed for 127.0.0.1 and
# localhost, key mode 0600) and prints the certificate's SHA-256
# fingerprint as 64 upper-case hex digits, the form the client pins.
set -euo pipefail
dir=${1:?usage: server-cert.sh DATA_DIR}
mkdir -p "$dir"
cert=$dir/cert.pem key=$dir/key.pem
have_cert=0 have_key=0
[ -e "$cert" ] && have_cert=1
[ -e "$key" ] && have_key=1
if [ "$have_cert" != "$have_key" ]; then
  echo "server-cert.sh: only one of cert.pem and key.pem exists in $dir; remove it or restore the other" >&2
  exit 1
fi
if [ ! -e "$cert" ]; then
  tmp=$(mktemp -d "$dir/.cert.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  (
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 3650 -sha256 \
      -subj "/CN=127.0.0.1/O=lumo_server" \
      -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
      -addext "basicConstraints=critical,CA:FALSE" \
      -addext "extendedKeyUsage=serverAuth" >/dev/null 2>&1
  )
  chmod 600 "$tmp/key.pem"
  chmod 644 "$tmp/cert.pem"
  mv "$tmp/key.pem" "$key"
  mv "$tmp/cert.pem" "$cert"
fi
openssl x509 -in "$cert" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr 'a-f' 'A-F'
