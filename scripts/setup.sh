#!/usr/bin/env bash
# Installs what the project needs on Debian 12 and builds it (Release).
# Extra arguments go to `cmake --build` (for example --target Lumo10k).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
install_packages
mkdir -p "$BUILD_DIR"
configure_and_build "$@"
fetch_assets
