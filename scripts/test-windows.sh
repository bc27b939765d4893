#!/usr/bin/env bash
# Cross-builds the platform seam, the updater and their Windows tests with
# mingw-w64 into build-win and runs them under Wine through CTest, in a
# private Wine prefix and on an X server of its own (a bare one, so that no
# window manager moves the test windows). Extra arguments go to ctest.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
WIN_BUILD_DIR=${WIN_BUILD_DIR:-$ROOT/build-win}

# The cross compiler and Wine, when missing and we may install.
missing=()
for p in $(sed 's/#.*//' "$ROOT/scripts/deps/windows.apt"); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
    log "windows: installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    log "windows: missing ${missing[*]} and no way to install them"
    exit 1
  fi
fi

export WINEPREFIX=$WIN_BUILD_DIR/wineprefix
export LUMO_WINEPREFIX=$WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64

open_session windows
stop_wine() { timeout 20 wineserver -k 2>/dev/null || true; }
trap 'stop_wine; close_session' EXIT

display=
for n in $(seq 150 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$SESSION/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'stop_wine; kill $xvfb_pid 2>/dev/null || true; close_session' EXIT
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$WIN_BUILD_DIR"
if [ ! -f "$WIN_BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$WIN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" ${LUMO_WIN_CMAKE_ARGS:-}
fi
cmake --build "$WIN_BUILD_DIR"

# The prefix once per build tree; the test font stands in for the program's
# Chinese UI family, as on the Linux side.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "windows: creating the Wine prefix"
  timeout 300 wine wineboot -i >/dev/null 2>&1
fi
timeout 60 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
  /v 'Microsoft YaHei' /t REG_SZ /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
timeout 60 wineserver -w || true

cd "$WIN_BUILD_DIR"
ctest --output-on-failure --timeout 300 "$@"
