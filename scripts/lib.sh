# Shared by the setup, run and test scripts. Source it; it sets ROOT and BUILD_DIR.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

log() { printf '[lumo] %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages listed in scripts/deps/*.apt that are missing.
install_packages() {
  local wanted missing=()
  wanted=$(cat "$ROOT"/scripts/deps/*.apt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    log "packages: all present"
    return 0
  fi
  log "packages: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Runs the asset steps (runtime library, models, server data); each is idempotent.
fetch_assets() {
  local step
  for step in "$ROOT"/scripts/assets/*.sh; do
    [ -e "$step" ] || continue
    log "assets: $(basename "$step")"
    bash "$step" "$BUILD_DIR" || return 1
  done
}

# The reference server's data directory: certificate and key, store, outbox.
server_data_dir() { printf '%s\n' "${LUMO_SERVER_DATA:-$HOME/.local/share/lumo_server}"; }

cached_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; }

# Configures when the tree is new or a value the build bakes in changed:
# configure_if_changed PIN DATA_DIR STORAGE_PIN DIAG_KEY.
configure_if_changed() {
  if [ ! -f "$BUILD_DIR/build.ninja" ] \
      || [ "$(cached_value LUMO_SERVER_PIN)" != "$1" ] \
      || [ "$(cached_value LUMO_SERVER_CERT_DIR)" != "$2" ] \
      || [ "$(cached_value LUMO_UPDATE_STORAGE_PIN)" != "$3" ] \
      || [ "$(cached_value LUMO_DIAG_PUBLIC_KEY)" != "$4" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLUMO_SERVER_PIN="$1" -DLUMO_SERVER_CERT_DIR="$2" -DLUMO_UPDATE_STORAGE_PIN="$3" \
      -DLUMO_DIAG_PUBLIC_KEY="$4" \
      ${LUMO_CMAKE_ARGS:-}
  fi
}

# The client pins the certificate that lumo_server makes in its data
# directory and seals its diagnostics for that server's key, so the server is
# built first and `lumo_server cert` (which makes both when missing) gives the
# fingerprint and, with --public-key, the key the rest of the build is
# configured with.
configure_and_build() {
  local extra=("$@") data_dir pin storage_pin diag_key
  data_dir=$(server_data_dir)
  storage_pin=${LUMO_UPDATE_STORAGE_PIN:-}
  configure_if_changed "$(cached_value LUMO_SERVER_PIN)" "$data_dir" "$storage_pin" \
    "$(cached_value LUMO_DIAG_PUBLIC_KEY)" || return 1
  cmake --build "$BUILD_DIR" --target lumo_server || return 1
  pin=$("$BUILD_DIR/bin/lumo_server" cert --data-dir "$data_dir") || return 1
  diag_key=$("$BUILD_DIR/bin/lumo_server" cert --public-key --data-dir "$data_dir") || return 1
  configure_if_changed "$pin" "$data_dir" "$storage_pin" "$diag_key" || return 1
  cmake --build "$BUILD_DIR" "${extra[@]}"
}

# A private session directory for services (SESSION), stopped in reverse
# order and removed when the calling script exits.
open_session() {
  SESSION=$(mktemp -d "${TMPDIR:-/tmp}/lumo-$1.XXXXXX")
  chmod 700 "$SESSION"
  SESSION_SERVICES=()
  trap close_session EXIT
}

close_session() {
  local i
  for (( i=${#SESSION_SERVICES[@]}-1; i>=0; i-- )); do
    bash "${SESSION_SERVICES[$i]}" stop "$SESSION" || true
  done
  rm -rf "$SESSION"
}

# Starts one service script (start|stop SESSION_DIR) and takes over the
# environment it exports through SESSION/env.
start_service() {
  local script
  script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  bash "$script" start "$SESSION"
  SESSION_SERVICES+=("$script")
  if [ -f "$SESSION/env" ]; then source "$SESSION/env"; fi
}
