#!/usr/bin/env bash
# Installs the program for the current user: builds it (scripts/setup.sh),
# then `cmake --install` into a prefix the user owns, so that updates can
# replace the files without any other rights, and adds the XDG desktop
# entry. PREFIX defaults to ~/.local: the program lands in
# ~/.local/lib/lumo10k (Lumo10k, lumo_updater, the OCR runtime and models).
#   bash scripts/install.sh            # build and install
#   PREFIX=/opt/me bash scripts/install.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"
PREFIX=${PREFIX:-$HOME/.local}
bash "$ROOT/scripts/setup.sh"
cmake --install "$BUILD_DIR" --prefix "$PREFIX"
app_dir=$PREFIX/$(sed -n 's/^LUMO_APP_INSTALL_DIR:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
chmod 0755 "$app_dir"
# The same entry the program writes at start when it is missing; an
# existing one (perhaps edited by the user) is left alone.
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
entry="$apps/LUMO LumoGlyphen.desktop"
mkdir -p "$apps"
if [ ! -e "$entry" ]; then
  tmp=$(mktemp "$apps/.lumo10k.XXXXXX")
  cat >"$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=LumoGlyphen·Verbix
Comment=悬停取词英汉词典
Exec="$app_dir/Lumo10k"
Path=$app_dir
Terminal=false
Categories=Education;Dictionary;
ENTRY
  chmod 0755 "$tmp"
  mv "$tmp" "$entry"
fi
log "installed in $app_dir; start it from the applications menu or with \"$app_dir/Lumo10k\""
