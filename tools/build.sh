#!/usr/bin/env bash
# Configures and builds into build/ (or $ZORVEX_BUILD_DIR): the targets named
# on the command line, or everything (the tests and benchmarks too).
#
#   bash tools/build.sh [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVEX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j"$(nproc)" --target "$@"
else
  cmake --build "$build" -j"$(nproc)"
fi
