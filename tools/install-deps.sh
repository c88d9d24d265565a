#!/usr/bin/env bash
# Installs what Zorvex needs to build, test and run on Debian 12, from
# Debian's own packages: the compiler and CMake, Qt 6 (Widgets, SQL with the
# SQLite driver, Network, WebEngine, Test) with Qt's own Chinese texts (the
# standard buttons and context menus), a CJK font so Chinese text renders,
# Xvfb for a virtual display with openbox and xdotool (the window tests that
# drive the window on a desktop of their own), the SQLite library headers, zlib's headers (the
# demo site's and the tests' gzip answers), the sqlite3 shell
# for looking at h.db3, Python 3, whose csv module reads the exports back in
# the tests, and PostgreSQL 15 with Qt's driver for it: the team store, and
# the server the tests start for themselves, and xdg-utils, whose xdg-open
# opens the exports and links on the desktop. For the Debian package: dpkg-dev
# (CPack's dependency list), rsvg-convert for the icon's sizes, and the
# checks of the package: desktop-file-validate, lintian, systemd-analyze.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  qt6-base-dev libqt6sql6-sqlite qt6-webengine-dev libqt6webenginecore6-bin
  qt6-translations-l10n
  fonts-wqy-microhei fontconfig
  xvfb xauth openbox xdotool
  sqlite3 libsqlite3-dev
  zlib1g-dev
  python3
  postgresql-15 libqt6sql6-psql
  xdg-utils
  dpkg-dev librsvg2-bin desktop-file-utils lintian systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
