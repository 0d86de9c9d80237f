#!/usr/bin/env bash
# The window-manager check of tools/run.sh (tools/window-manager.sh) on a private Xvfb of its own:
# a bare display has none, a display whose root names a check window that names itself has one, and
# a root naming a window that is gone (a manager that ended) has none; the program's windows are set
# unmanaged (N) or managed (Y) accordingly, through the wine-run.sh it is given.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tools/xvfb.sh"
trap orvel_stop_xvfb EXIT
source "$root/tools/window-manager.sh"

work=$(mktemp -d)
trap 'orvel_stop_xvfb; rm -rf "$work"' EXIT
# A stand-in for wine-run.sh that records the command it was given.
cat >"$work/wine-run.sh" <<'STAND_IN'
#!/bin/sh
echo "$@" >"$(dirname "$0")/command"
STAND_IN
chmod +x "$work/wine-run.sh"

# An X server resets (its properties go) when its last client leaves: one client stays meanwhile.
xprop -root -spy _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 &
holder=$!
trap 'kill "$holder" 2>/dev/null; orvel_stop_xvfb; rm -rf "$work"' EXIT
sleep 0.5
root_window=$(xwininfo -root | grep -o 'Window id: 0x[0-9a-fA-F]*' | grep -o '0x[0-9a-fA-F]*')
# xprop sets the property as a number (a manager sets a WINDOW; both read as the window's id).
name_check_window() {
  xprop -root -f _NET_SUPPORTING_WM_CHECK 32c -set _NET_SUPPORTING_WM_CHECK $(($1))
}

failed=0
passed=0
expect() {
  local what=$1 wanted=$2 got
  got=$(orvel_managed_setting)
  orvel_program_windows "$work/wine-run.sh" >/dev/null
  local command
  command=$(cat "$work/command" 2>/dev/null)
  rm -f "$work/command"
  if [ "$got" = "$wanted" ] && [[ $command == *"OrvelBackup.exe\\X11 Driver /v Managed /t REG_SZ /d $wanted /f"* ]]; then
    echo "$what: ok"
    passed=$((passed + 1))
  else
    echo "FAILURE: $what: the setting is $got (wanted $wanted); wine-run.sh was given: $command"
    failed=$((failed + 1))
  fi
}

expect "a bare display" N
# The root window names itself: its property names a window whose property names that window.
name_check_window "$root_window"
expect "a manager's check window" Y
# A window id no client holds: the manager that named it is gone.
name_check_window 0x3fffffe
expect "a manager that ended" N

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
