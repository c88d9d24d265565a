#!/usr/bin/env bash
# Checks the harvest's systemd user unit: systemd accepts it, and its two
# shell commands do what it promises, run here the way systemd runs them
# ("$$" is "$", %n the unit's name) with stand-ins for zorvex, systemctl
# and sleep first on PATH. Given the program and the demo site, it also runs
# the real program through the unit's command, with an environment file as
# the service reads it.
#
#   check_harvest_unit.sh UNIT_FILE [ZORVEX DEMOSITE]
set -euo pipefail
unit="$1"
work="$(mktemp -d)"
site_pid=""
service_pid=""
cleanup() {
  [ -z "$service_pid" ] || kill -KILL "$service_pid" 2>/dev/null || true
  [ -z "$site_pid" ] || kill "$site_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$work/run"
  XDG_RUNTIME_DIR="$work/run" systemd-analyze verify --user "$unit" || fail "systemd-analyze verify"
fi

setting() { grep -E "^$1=" "$unit" | tail -n 1 | cut -d= -f2-; }
[ "$(setting Restart)" = on-failure ] || fail "Restart=$(setting Restart)"
[ "$(setting KillMode)" = mixed ] || fail "KillMode=$(setting KillMode): the browser would be stopped with the program"
[ "$(setting RestartPreventExitStatus)" = 2 ] || fail "RestartPreventExitStatus"
[ "$(setting WantedBy)" = default.target ] || fail "WantedBy"
if grep -qiE 'no-sandbox|DISABLE_SANDBOX' "$unit"; then fail "the unit switches the sandbox off"; fi

# The command line systemd gives /bin/sh -c.
shell_command() {
  local line
  line="$(setting "$1")"
  case "$line" in
    "/bin/sh -c '"*"'") ;;
    *) fail "$1 is not one /bin/sh -c '...' command: $line" ;;
  esac
  line="${line#/bin/sh -c \'}"
  line="${line%\'}"
  line="${line//\$\$/\$}"
  printf '%s' "${line//%n/zorvex-harvest.service}"
}

mkdir "$work/bin"
cat >"$work/bin/zorvex" <<'STUB'
#!/bin/sh
echo "pid $$"
for a in "$@"; do echo "arg $a"; done
STUB
cat >"$work/bin/systemctl" <<'STUB'
#!/bin/sh
echo "$*" >"$WORK/systemctl.args"
echo "$FAKE_RESTARTS"
STUB
cat >"$work/bin/sleep" <<'STUB'
#!/bin/sh
echo "$1" >"$WORK/slept"
STUB
chmod +x "$work/bin/"*

start="$(shell_command ExecStart)"
run_start() {
  env -u ZORVEX_DATABASE -u ZORVEX_SITE_URL PATH="$work/bin:$PATH" "$@" /bin/sh -c "$start" >"$work/out" &
  local pid=$!
  wait "$pid" || fail "ExecStart failed"
  # exec: zorvex is the service's main process, which systemctl stop signals.
  grep -qx "pid $pid" "$work/out" || fail "ExecStart does not exec zorvex: $(cat "$work/out")"
  grep '^arg ' "$work/out" | cut -c5-
}
# The arguments zorvex gets, one a line, from what the environment file sets.
expect_arguments() {
  local what="$1" expected="$2"
  shift 2
  local actual
  actual="$(cd "$work" && run_start "$@")"
  [ "$actual" = "$expected" ] || fail "$what: $(tr '\n' ' ' <<<"$actual")"
}
team="postgresql://zorvex@192.168.1.10/zorvex"
site="https://www.hqew.com"
odd='postgresql://zorvex@host/db name;$(touch pwned)'
odd_site='http://hqew.localhost/a b;$(touch pwned)'
expect_arguments "the per-user store" "--harvest"
expect_arguments "an empty ZORVEX_DATABASE" "--harvest" ZORVEX_DATABASE=
expect_arguments "an empty ZORVEX_SITE_URL" "--harvest" ZORVEX_SITE_URL=
expect_arguments "the team store" "$(printf -- '--harvest\n--database\n%s' "$team")" ZORVEX_DATABASE="$team"
expect_arguments "another site" "$(printf -- '--harvest\n--site-url\n%s' "$site")" ZORVEX_SITE_URL="$site"
expect_arguments "the team store and another site" \
  "$(printf -- '--harvest\n--database\n%s\n--site-url\n%s' "$team" "$site")" \
  ZORVEX_DATABASE="$team" ZORVEX_SITE_URL="$site"
expect_arguments "a store address is one argument" "$(printf -- '--harvest\n--database\n%s' "$odd")" \
  ZORVEX_DATABASE="$odd"
expect_arguments "a site address is one argument" "$(printf -- '--harvest\n--site-url\n%s' "$odd_site")" \
  ZORVEX_SITE_URL="$odd_site"
[ ! -e "$work/pwned" ] || fail "an address was run as a command"

# The growing delay before an automatic restart, by the count of restarts.
pre="$(shell_command ExecStartPre)"
for case in "0 none" "1 5" "2 10" "3 20" "6 160" "7 300" "30 300"; do
  set -- $case
  rm -f "$work/slept"
  WORK="$work" FAKE_RESTARTS="$1" PATH="$work/bin:$PATH" /bin/sh -c "$pre" >/dev/null || fail "ExecStartPre after $1 restarts"
  slept="$(cat "$work/slept" 2>/dev/null || echo none)"
  [ "$slept" = "$2" ] || fail "after $1 restarts it waits $slept s, not $2"
  grep -q -- "--user" "$work/systemctl.args" && grep -q "zorvex-harvest.service" "$work/systemctl.args" \
    || fail "ExecStartPre asks about another unit: $(cat "$work/systemctl.args")"
done

# The real program through the unit's command, as the service runs it: in the
# home folder, with the environment file's settings. It harvests the site
# the file names, and an address with a password is refused (status 2, not
# restarted) without the password showing anywhere.
if [ $# -ge 3 ]; then
  zorvex="$2"
  demosite="$3"
  "$demosite" --port 0 >"$work/site.txt" 2>/dev/null &
  site_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/site.txt" ] && break
    sleep 0.1
  done
  site_url="$(head -n 1 "$work/site.txt")"
  port="${site_url##*:}"
  [ -n "$port" ] || fail "the demo site gave no address"
  # How many result pages the site was asked for so far.
  site_requests() {
    local answer
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /demo/requests HTTP/1.0\r\nHost: hqew.localhost\r\n\r\n' >&3
    answer="$(cat <&3)"
    exec 3<&-
    sed -n 's/^requests \([0-9]*\).*/\1/p' <<<"$answer"
  }

  mkdir -p "$work/real/bin" "$work/real/home"
  ln -s "$zorvex" "$work/real/bin/zorvex"
  (cd "$work/real/home" && "$zorvex" --init-db >/dev/null) || fail "--init-db for the service's store"
  # Starts the unit's command with the environment file's lines (KEY=VALUE;
  # blank lines and comments aside, as systemd reads them).
  start_service() {
    local line settings=() sandbox=()
    while IFS= read -r line; do
      case "$line" in ""|"#"*) ;; *) settings+=("$line") ;; esac
    done <"$1"
    # The engine cannot start its sandbox as root; a user's can.
    [ "$(id -u)" -ne 0 ] || sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
    (cd "$work/real/home" && exec env -u ZORVEX_DATABASE -u ZORVEX_SITE_URL -u DISPLAY -u WAYLAND_DISPLAY \
      HOME="$work/real/home" PATH="$work/real/bin:$PATH" "${sandbox[@]}" \
      QTWEBENGINE_CHROMIUM_FLAGS="--disable-background-networking --disable-component-update --no-first-run --disable-sync" \
      "${settings[@]}" /bin/sh -c "$start") >"$work/service.log" 2>&1 &
    service_pid=$!
  }
  service_log() { cat "$work/service.log" >&2; }

  printf '# the site to harvest\nZORVEX_SITE_URL=%s\n' "$site_url" >"$work/harvest.env"
  start_service "$work/harvest.env"
  for _ in $(seq 1 600); do
    grep -q '^第 1 页' "$work/service.log" && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^第 1 页' "$work/service.log" || { service_log; fail "no page from the site in harvest.env"; }
  kill -TERM "$service_pid"
  status=0
  wait "$service_pid" || status=$?
  service_pid=""
  [ "$status" = 0 ] || { service_log; fail "the service's harvest ended with status $status"; }
  grep -qF "开始采集：$site_url" "$work/service.log" || { service_log; fail "the harvest did not start on $site_url"; }
  grep -qF "地址：$site_url/ic/" "$work/service.log" || { service_log; fail "a page from another site"; }
  asked="$(site_requests)"
  [ "${asked:-0}" -gt 0 ] || fail "the demo site was asked for no result page"

  secret="Pw9secret"
  bare="http://hqew.localhost:$port"
  for refused in "http://harvester:$secret@hqew.localhost:$port" "http://:$secret@hqew.localhost:$port/" \
                 "http://$secret@hqew.localhost:$port"; do
    printf 'ZORVEX_SITE_URL=%s\n' "$refused" >"$work/harvest.env"
    start_service "$work/harvest.env"
    status=0
    wait "$service_pid" || status=$?
    service_pid=""
    [ "$status" = 2 ] || { service_log; fail "$bare with credentials: status $status, not 2"; }
    grep -qF "网址中不能含有用户名或密码：$bare" "$work/service.log" || { service_log; fail "no refusal line"; }
    if grep -qF "$secret" "$work/service.log"; then service_log; fail "the password was printed"; fi
  done
  [ "$(site_requests)" = "$asked" ] || fail "a refused address reached the site"
fi
echo "unit $unit checked"
