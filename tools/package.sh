#!/usr/bin/env bash
# Builds the Debian package build/package/zorvex_VERSION_amd64.deb (or below
# $ZORVEX_BUILD_DIR): installs what is missing, builds the program and the
# packaged files (not the tests), and packs them with CPack.
#
#   bash tools/package.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVEX_BUILD_DIR:-$root/build}"
bash "$root/tools/install-deps.sh"
ZORVEX_BUILD_DIR="$build" bash "$root/tools/build.sh" zorvex zorvex_packaging
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
rm -rf "$build/package/_CPack_Packages"
ls "$build"/package/zorvex_*_amd64.deb
