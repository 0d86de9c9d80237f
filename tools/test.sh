#!/usr/bin/env bash
# Sets up, builds and runs every test under Wine (windows on private Xvfb displays).
#   tools/test.sh [BUILD] [CTEST-ARGUMENTS...]   e.g. tools/test.sh build -R 'Restore|Backup'
# ORVEL_DISPLAY_SLOTS sets how many tests that draw on a display run side by side (see below).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build" && build=$(cd "$build" && pwd)
shift $(( $# > 0 ? 1 : 0 ))

"$root/tools/build.sh" "$build"

processors=$(nproc)
# The tests that draw, click and read windows spend most of their time waiting for windows to
# change, not computing: several run side by side, each in a display slot of its own (an Xvfb and a
# copy of the build's Wine prefix, with its own wineserver and desktop). A slot for every two
# processors, at least two (where there are two) and at most four: whole runs were green with two
# slots on two processors and three on six. ORVEL_DISPLAY_SLOTS sets another number (1: one at a time).
slot_count=$(( processors / 2 ))
(( slot_count < 2 )) && slot_count=$(( processors < 2 ? 1 : 2 ))
(( slot_count > 4 )) && slot_count=4
slot_count=${ORVEL_DISPLAY_SLOTS:-$slot_count}

source "$root/tools/xvfb.sh"
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
slots=$build/wine-slots
slot_prefix() { echo "$slots/$1/wine-prefix"; }
cleanup() {
  local slot
  wineserver -k 2>/dev/null || true
  for slot in $(seq 0 $((slot_count - 1))); do
    WINEPREFIX=$(slot_prefix "$slot") wineserver -k 2>/dev/null || true
  done
  orvel_stop_xvfb
}
trap cleanup EXIT

# The build's prefix, settled (no wineserver of its own running), is copied for every slot; the
# tests that need no display run in the build's prefix itself, on the first display.
orvel_unmanaged_windows "$build/wine-run.sh"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
rm -rf "$slots"
for slot in $(seq 0 $((slot_count - 1))); do
  mkdir -p "$slots/$slot"
  cp -a "$build/wine-prefix" "$(slot_prefix "$slot")"
  orvel_start_xvfb
  echo "$orvel_started_display" >"$slots/$slot/display"
  slot_prefix "$slot" >"$slots/$slot/prefix"
done
{
  echo '{"version": {"major": 1, "minor": 0}, "local": [{"display": ['
  for slot in $(seq 0 $((slot_count - 1))); do
    printf '  {"id": "%s", "slots": 1}%s\n' "$slot" "$([ "$slot" -lt $((slot_count - 1)) ] && echo ,)"
  done
  echo ']}]}'
} >"$slots/resources.json"

# Wine's own service processes and its desktop process start with the first program and inherit
# its output. The desktop process also ends a moment after the last program using the desktop
# ends, and the next program to use one starts it again: CTest then waited for the output of a
# finished test until the desktop next went idle (minutes; once past the ten-minute limit). A
# program reading a pipe this script holds open keeps each slot's desktop in use for the whole run
# (it ends at the pipe's end); the desktop processes are started here, with no output, before any
# test.
desktop_running() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$1" && return 0
  done
  return 1
}
# "main" stands for the build's own prefix.
keep_alive=()
for slot in main $(seq 0 $((slot_count - 1))); do
  slot_env=(env ORVEL_SLOT="$slot")
  [ "$slot" = main ] && slot_env=(env -u ORVEL_SLOT)
  "${slot_env[@]}" "$build/in-slot.sh" wineserver -p 60 2>/dev/null || true
  mkfifo "$slots/keep-alive-$slot"
  "${slot_env[@]}" "$build/wine-run.sh" cmd.exe /c pause <"$slots/keep-alive-$slot" >/dev/null 2>&1 &
  exec {fd}>"$slots/keep-alive-$slot"
  keep_alive+=("$fd")
done
for slot in main $(seq 0 $((slot_count - 1))); do
  slot_env=(env ORVEL_SLOT="$slot")
  prefix=$(slot_prefix "$slot")
  [ "$slot" = main ] && slot_env=(env -u ORVEL_SLOT) && prefix=$build/wine-prefix
  for _ in $(seq 20); do
    "${slot_env[@]}" "$build/wine-run.sh" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    desktop_running "$prefix" && break
    sleep 1
  done
done

cd "$build"
# CTest starts the longest tests first when it knows their times; a fresh build learns them from
# the times of an earlier whole run kept beside the tests.
if [ ! -s Testing/Temporary/CTestCostData.txt ] && [ -f "$root/tests/test-times.txt" ]; then
  mkdir -p Testing/Temporary
  cp "$root/tests/test-times.txt" Testing/Temporary/CTestCostData.txt
fi
# The tests' own processes must not hold the keep-alive pipes: CTest gets none of them.
(
  for fd in "${keep_alive[@]}"; do eval "exec $fd>&-"; done
  exec ctest --output-on-failure -j"$((processors + slot_count))" --timeout 900 \
    --resource-spec-file "$slots/resources.json" "$@"
)
