#!/usr/bin/env bash
# Checks the harvest's systemd user unit: systemd accepts it, and its two
# shell commands do what it promises, run here the way systemd runs them
# ("$$" is "$", %n the unit's name) with stand-ins for zorvex, systemctl
# and sleep first on PATH.
#
#   check_harvest_unit.sh UNIT_FILE
set -euo pipefail
unit="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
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
  env -u ZORVEX_DATABASE PATH="$work/bin:$PATH" "$@" /bin/sh -c "$start" >"$work/out" &
  local pid=$!
  wait "$pid" || fail "ExecStart failed"
  # exec: zorvex is the service's main process, which systemctl stop signals.
  grep -qx "pid $pid" "$work/out" || fail "ExecStart does not exec zorvex: $(cat "$work/out")"
  grep '^arg ' "$work/out" | cut -c5-
}
[ "$(run_start)" = "--harvest" ] || fail "the per-user store: $(run_start)"
[ "$(run_start ZORVEX_DATABASE=)" = "--harvest" ] || fail "an empty ZORVEX_DATABASE"
team="postgresql://zorvex@192.168.1.10/zorvex"
expected="$(printf -- '--harvest\n--database\n%s' "$team")"
[ "$(run_start ZORVEX_DATABASE="$team")" = "$expected" ] || fail "the team store: $(run_start ZORVEX_DATABASE="$team")"
odd='postgresql://zorvex@host/db name;$(touch pwned)'
expected="$(printf -- '--harvest\n--database\n%s' "$odd")"
(cd "$work" && [ "$(run_start ZORVEX_DATABASE="$odd")" = "$expected" ]) || fail "an address is one argument, never run"
[ ! -e "$work/pwned" ] || fail "the address was run as a command"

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
echo "unit $unit checked"
