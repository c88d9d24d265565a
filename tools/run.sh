#!/usr/bin/env bash
# Installs what is needed, builds, and shows the main job: starts the local
# demo site, harvests a bounded number of result pages headless into the
# sample database demo/h.db3 (created on the first run), and prints what was
# stored. With --window, opens the main window against the demo site and the
# maker's demo server afterwards (needs a display). Arguments after "--" go
# to the demo site, so that the harvest meets its defences.
#
#   bash tools/run.sh [--pages N] [--window] [-- DEMO-SITE OPTION...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVEX_BUILD_DIR:-$root/build}"
pages=40
window=0
site_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pages) pages="$2"; shift 2 ;;
    --window) window=1; shift ;;
    --) shift; site_args=("$@"); break ;;
    *) echo "usage: bash tools/run.sh [--pages N] [--window] [-- DEMO-SITE OPTION...]" >&2; exit 2 ;;
  esac
done

bash "$root/tools/install-deps.sh"
# Only what runs here: the program, the demo site and the maker's demo server.
ZORVEX_BUILD_DIR="$build" bash "$root/tools/build.sh" zorvex zorvex-demosite zorvex-demomaker

zorvex="$build/app/zorvex"
demosite="$build/tools/demosite/zorvex-demosite"
work="${ZORVEX_DEMO_DIR:-$root/demo}"
mkdir -p "$work"
cd "$work"
[ -f h.db3 ] || "$zorvex" --init-db

# The browser engine cannot start its sandbox as root; a normal user keeps it.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
# No background traffic from the engine to the internet.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-background-networking --disable-component-update --no-first-run --disable-sync}"

site_out="$(mktemp)"
"$demosite" --port 0 "${site_args[@]}" >"$site_out" &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null || true; rm -f "$site_out"' EXIT
for _ in $(seq 1 100); do
  [ -s "$site_out" ] && break
  kill -0 "$site_pid" 2>/dev/null || break
  sleep 0.1
done
site_url="$(head -n 1 "$site_out")"
# A demo-site option it does not take: the site has said why on stderr.
[ -n "$site_url" ] || exit 2
echo "演示网站：$site_url"

"$zorvex" --harvest --site-url "$site_url" --max-pages "$pages"

echo
echo "数据库 $work/h.db3："
sqlite3 h.db3 "select '供应商 ' || count(*) || ' 条' from Hq_Company;
               select '库存 ' || count(*) || ' 条' from Hq_Product;
               select '已采集型号 ' || count(*) || ' / ' || (select count(*) from hqmodel) from hqmodel where Runed=1;"
echo
echo "最近的库存："
sqlite3 -header -column h.db3 \
  "select Pmodel as 型号, Pproductor as 厂商, ProductDate as 批号, PPackage as 封装, Pquantity as 数量, Username as 用户名
   from Hq_Product order by rowid desc limit 8"
echo
echo "最近的供应商："
sqlite3 -header -column h.db3 \
  "select Username as 用户名, CmpName as 公司名, Phone as 电话, Mobile as 手机, Years as 年限
   from Hq_Company order by rowid desc limit 5"

if [ "$window" -eq 1 ]; then
  # The maker's demo web server: banners after 6 s, the notice popup every 80 s.
  maker="$build/tools/demomaker/zorvex-demomaker"
  maker_out="$(mktemp)"
  "$maker" --port 0 >"$maker_out" 2>/dev/null &
  maker_pid=$!
  trap 'kill "$site_pid" "$maker_pid" 2>/dev/null || true; rm -f "$site_out" "$maker_out"' EXIT
  for _ in $(seq 1 100); do
    [ -s "$maker_out" ] && break
    sleep 0.1
  done
  maker_url="$(head -n 1 "$maker_out")"
  # The live search tab's sites go to the demo site too: "华强网" shows its pages.
  "$zorvex" --site-url "$site_url" --maker-url "$maker_url" --search-host-suffix ".localhost:${site_url##*:}"
fi
