#!/usr/bin/env bash
# Measures how often the Progress page shows an old text through its see-through colour during a
# backup (tools/measure-see-through.py says how), for each given program in paired, alternating runs,
# on a private display without a window manager, in a copy of the build's Wine prefix. Needs the
# tests built (tools/test.sh): it uses PagesWindowTest.exe and WindowReport.exe.
#   tools/measure-see-through.sh [--runs N] PROGRAM.exe...
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
runs=3
if [ "${1:-}" = "--runs" ]; then runs=$2; shift 2; fi
[ $# -ge 1 ] || { echo "usage: $0 [--runs N] PROGRAM.exe..." >&2; exit 2; }
work=$build/measure-see-through
rm -rf "$work"
mkdir -p "$work/programs"
# Each program as OrvelBackup.exe beside the build's pictures: Wine's per-program settings go by name.
programs=()
n=0
for program in "$@"; do
  n=$((n + 1))
  mkdir -p "$work/programs/$n"
  cp "$program" "$work/programs/$n/OrvelBackup.exe"
  ln -s "$build/art" "$work/programs/$n/art"
  programs+=(--program "$work/programs/$n/OrvelBackup.exe")
done
prefix=$(mktemp -d /tmp/orvel-measure-prefix.XXXXXX)
cp -a "$build/wine-prefix/." "$prefix/"
source "$root/tools/xvfb.sh"
# A display slot of its own (in-slot.sh): the program and the test children run in the copy.
slot=$build/wine-slots/measure-see-through
mkdir -p "$slot"
echo "$DISPLAY" >"$slot/display"
echo "$prefix" >"$slot/prefix"
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; orvel_stop_xvfb; rm -rf "$slot" "$prefix"' EXIT
WINEPREFIX=$prefix ORVEL_SLOT=measure-see-through python3 "$root/tools/measure-see-through.py" --build "$build" \
  --work "$work" --runs "$runs" "${programs[@]}"
