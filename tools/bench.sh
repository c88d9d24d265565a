#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures and goals.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVEX_BUILD_DIR:-$root/build}"
ZORVEX_BUILD_DIR="$build" bash "$root/tools/build.sh"
# The browser engine cannot start its sandbox as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update --no-first-run --disable-sync"
"$build/bench/bench_saver"
"$build/bench/bench_saver" --postgres
"$build/bench/bench_queue"
"$build/bench/bench_harvest" "$@"
"$build/bench/bench_lists"
"$build/bench/bench_teamharvest" "$@"
