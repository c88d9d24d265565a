#!/usr/bin/env bash
# Builds the Debian package from the build tree with CPack and checks it: its
# name, files and dependencies, the menu entry, lintian, and the packaged
# program unpacked into a temporary root, run headless against the demo site
# with its per-user folders in a temporary home.
#
#   check_package.sh BUILD_DIR VERSION DEMOSITE
set -euo pipefail
build="$1"
version="$2"
demosite="$3"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

work="$(mktemp -d)"
site_pid=""
cleanup() {
  [ -z "$site_pid" ] || kill "$site_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb="$work/pkg/zorvex_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$work/pkg")"

# The files: the program, its menu entry and icons, the user unit and the
# documents, and nothing of the build (tests, demo servers, libraries).
expected="./usr/bin/zorvex
./usr/lib/systemd/user/zorvex-harvest.service
./usr/share/applications/zorvex.desktop
./usr/share/doc/zorvex/README.md
./usr/share/doc/zorvex/changelog.gz
./usr/share/doc/zorvex/copyright
./usr/share/man/man1/zorvex.1.gz
./usr/share/icons/hicolor/scalable/apps/zorvex.svg"
for size in 16 24 32 48 64 128 256; do
  expected="$expected
./usr/share/icons/hicolor/${size}x${size}/apps/zorvex.png"
done
actual="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)"
if [ "$actual" != "$(sort <<<"$expected")" ]; then
  diff <(sort <<<"$expected") <(echo "$actual") >&2 || true
  fail "the package's files differ from the expected list"
fi

[ "$(dpkg-deb -f "$deb" Package)" = zorvex ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"

# Every dependency is a Debian package; these are what the program loads or
# runs at run time (xdg-open opens the exports and links) or links.
depends="$(dpkg-deb -f "$deb" Depends)"
for package in libqt6webenginecore6 libqt6webenginecore6-bin libqt6webenginewidgets6 libqt6widgets6 \
               libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n fonts-wqy-microhei xdg-utils; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
# apt can install it with what Debian has (all of it is here already). It is
# asked as if no zorvex were installed: with this version installed apt
# would answer "already the newest version", and another version would turn
# the question into an upgrade or a downgrade. Its cache is kept in memory
# and the machine's own state is only read.
eval "$(apt-config shell dpkg_status Dir::State::status/f)"
awk -v RS= -v ORS='\n\n' '!/(^|\n)Package: zorvex(\n|$)/' "$dpkg_status" >"$work/dpkg-status"
apt-get install --simulate -o Dir::State::status="$work/dpkg-status" \
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= "$deb" >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; fail "apt cannot install it"; }
grep -q '^Inst zorvex ' "$work/apt.log" || { cat "$work/apt.log" >&2; fail "apt would not install zorvex"; }

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/zorvex.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=zorvex' "$root/usr/share/applications/zorvex.desktop" || fail "the menu entry runs another command"
# Nothing of the build machine, and the sandbox stays on in the program and
# the unit.
if grep -rlaF -e "$build" -e "$source_dir" "$root"; then fail "a build path is in the package"; fi
if grep -rlaF -e no-sandbox -e DISABLE_SANDBOX "$root/usr/bin" "$root/usr/lib"; then
  fail "the sandbox is switched off in the package"
fi
[ "$(stat -c %a "$root/usr/bin/zorvex")" = 755 ] || fail "the program's mode"

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian"; }
if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$work/run"
  XDG_RUNTIME_DIR="$work/run" systemd-analyze verify --user "$root/usr/lib/systemd/user/zorvex-harvest.service" \
    || fail "systemd-analyze verify"
fi

zorvex="$root/usr/bin/zorvex"
[ "$("$zorvex" --version)" = "zorvex $version" ] || fail "--version: $("$zorvex" --version)"
"$zorvex" --help | grep -q -- '--version' || fail "--help does not name --version"

# The unpacked program run headless from a working folder without h.db3: it
# makes the per-user store in the temporary home and harvests into it.
"$demosite" --port 0 >"$work/site.txt" &
site_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/site.txt" ] && break
  sleep 0.1
done
site_url="$(head -n 1 "$work/site.txt")"
home="$work/home"
mkdir -p "$home/work"
# Runs in a subshell, which becomes the program (exec), as under systemd.
run_packaged() {
  local sandbox=()
  # The engine cannot start its sandbox as root; a user's can.
  [ "$(id -u)" -ne 0 ] || sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
  exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    HOME="$home" QT_QPA_PLATFORM=offscreen "${sandbox[@]}" \
    QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update" \
    "$zorvex" "$@"
}
(cd "$home/work" && run_packaged --harvest --site-url "$site_url" --max-pages 2) >"$work/harvest.log" 2>&1 \
  || { cat "$work/harvest.log" >&2; fail "the packaged harvest"; }
store="$home/.local/share/zorvex/h.db3"
[ -f "$store" ] || { cat "$work/harvest.log" >&2; fail "no per-user store $store"; }
grep -qF "已新建数据库 $store" "$work/harvest.log" || { cat "$work/harvest.log" >&2; fail "the new store is not reported"; }
[ ! -e "$home/work/h.db3" ] || fail "h.db3 in the working folder"
[ -z "$(ls -A "$root/usr/bin" | grep -vx zorvex)" ] || fail "files beside the installed program"
rows="$(sqlite3 "$store" 'select count(*) from Hq_Product')"
[ "$rows" -gt 0 ] || fail "nothing harvested into $store"

# As the service runs it: stopped by SIGTERM (systemctl stop), it saves the
# page in flight and ends with status 0; killed with SIGKILL, the next start
# (the service's restart) goes on in the same store.
wait_for_page() {
  for _ in $(seq 1 600); do
    grep -q '^第 1 页' "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
for signal in TERM KILL; do
  (cd "$home/work" && run_packaged --harvest --site-url "$site_url") >"$work/run-$signal.log" 2>&1 &
  pid=$!
  wait_for_page "$work/run-$signal.log" "$pid" || { cat "$work/run-$signal.log" >&2; fail "no page before SIG$signal"; }
  kill -"$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  if [ "$signal" = TERM ]; then
    [ "$status" = 0 ] || { cat "$work/run-TERM.log" >&2; fail "SIGTERM ended the harvest with status $status"; }
    grep -q '^采集结束' "$work/run-TERM.log" || { cat "$work/run-TERM.log" >&2; fail "no end line after SIGTERM"; }
  fi
done
(cd "$home/work" && run_packaged --harvest --site-url "$site_url" --max-pages 1) >"$work/restart.log" 2>&1 \
  || { cat "$work/restart.log" >&2; fail "the harvest after SIGKILL"; }
grep -q '^第 1 页' "$work/restart.log" || { cat "$work/restart.log" >&2; fail "no page after SIGKILL"; }
[ "$(sqlite3 "$store" 'pragma integrity_check')" = ok ] || fail "the store after SIGKILL"
rows="$(sqlite3 "$store" 'select count(*) from Hq_Product')"

# Started in a folder that holds h.db3, it harvests there, as always.
(cd "$home/work" && run_packaged --init-db) >/dev/null || fail "--init-db in the working folder"
(cd "$home/work" && run_packaged --harvest --site-url "$site_url" --max-pages 1) >"$work/harvest2.log" 2>&1 \
  || { cat "$work/harvest2.log" >&2; fail "the harvest in a folder with h.db3"; }
[ "$(sqlite3 "$home/work/h.db3" 'select count(*) from Hq_Product')" -gt 0 ] || fail "nothing harvested into ./h.db3"
[ "$(sqlite3 "$store" 'select count(*) from Hq_Product')" = "$rows" ] || fail "the per-user store changed"
echo "package $deb checked"
