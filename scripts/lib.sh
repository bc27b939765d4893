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

# The reference server's certificate lives in its data directory; its
# fingerprint is baked into the client as the pin, so the configure step runs
# again whenever that fingerprint (or the update storage host's) changes.
server_data_dir() { printf '%s\n' "${LUMO_SERVER_DATA:-$HOME/.local/share/lumo_server}"; }

cached_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; }

configure_and_build() {
  local extra=("$@") data_dir pin storage_pin
  data_dir=$(server_data_dir)
  pin=$(bash "$ROOT/scripts/server-cert.sh" "$data_dir") || return 1
  storage_pin=${LUMO_UPDATE_STORAGE_PIN:-}
  if [ ! -f "$BUILD_DIR/build.ninja" ] \
      || [ "$(cached_value LUMO_SERVER_PIN)" != "$pin" ] \
      || [ "$(cached_value LUMO_UPDATE_STORAGE_PIN)" != "$storage_pin" ] \
      || [ "$(cached_value LUMO_SERVER_CERT_DIR)" != "$data_dir" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLUMO_SERVER_PIN="$pin" -DLUMO_UPDATE_STORAGE_PIN="$storage_pin" \
      -DLUMO_SERVER_CERT_DIR="$data_dir" \
      ${LUMO_CMAKE_ARGS:-} || return 1
  fi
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
