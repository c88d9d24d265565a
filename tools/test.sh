#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test headless.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVEX_BUILD_DIR:-$root/build}"
bash "$root/tools/install-deps.sh"
ZORVEX_BUILD_DIR="$build" bash "$root/tools/build.sh"
cd "$build"
# The tests set their own environment (offscreen platform; the browser's
# no-sandbox switch, since tests run as root); see tests/CMakeLists.txt.
ctest --output-on-failure --timeout 600
