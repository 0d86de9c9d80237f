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
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
cleanup() { WINEPREFIX="$build/wine-prefix" wineserver -k 2>/dev/null || true; orvel_stop_xvfb; }
trap cleanup EXIT
# One already running for this prefix (a developer's own) is used as it is.
wineserver -p 60 2>/dev/null || true
# Wine's own service processes start with the first program and inherit its output; started here
# with no output, they don't keep CTest waiting for the output of a test that has already ended.
"$build/wine-run.sh" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@"
