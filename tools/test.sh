#!/usr/bin/env bash
# Sets up, builds and runs every test under Wine (windows on a private Xvfb).
#   tools/test.sh [BUILD] [CTEST-ARGUMENTS...]   e.g. tools/test.sh build -R 'Restore|Backup'
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build" && build=$(cd "$build" && pwd)
shift $(( $# > 0 ? 1 : 0 ))

"$root/tools/build.sh" "$build"

source "$root/tools/xvfb.sh"
orvel_unmanaged_windows "$build/wine-run.sh"
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
cleanup() { WINEPREFIX="$build/wine-prefix" wineserver -k 2>/dev/null || true; orvel_stop_xvfb; }
trap cleanup EXIT
# One already running for this prefix (a developer's own) is used as it is.
wineserver -p 60 2>/dev/null || true
# Wine's own service processes and its desktop process start with the first program and inherit
# its output. The desktop process also ends a moment after the last program using the desktop
# ends, and the next program to use one starts it again: CTest then waited for the output of a
# finished test until the desktop next went idle (minutes; once past the ten-minute limit). A
# program reading a pipe this script holds open keeps the desktop in use for the whole run (it
# ends at the pipe's end); the desktop process is started here, with no output, before any test.
exec 8> >("$build/wine-run.sh" cmd.exe /c pause >/dev/null 2>&1)
desktop_running() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
for _ in $(seq 20); do
  "$build/wine-run.sh" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  sleep 1
  desktop_running && break
done

cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@" 8>&-
