#!/usr/bin/env bash
# Measures how often the Progress page shows an old text through its see-through colour during a
# backup (tools/measure-see-through.py says how), or with `--tool key-colour` how often it shows the
# see-through colour itself (tools/measure-key-colour.py), for each given program in paired,
# alternating runs, on a private display without a window manager, in a copy of the build's Wine
# prefix; `--burn N` keeps N busy processes beside it, `--large N` backs up N files of 1 MiB and
# `--continues N` presses Continue N times a run (the key colour's measure only). Needs the tests
# built (tools/test.sh, or tools/build.sh build OrvelBackup WindowReport PagesWindowTest): it uses
# PagesWindowTest.exe and WindowReport.exe.
#   tools/measure-see-through.sh [--tool see-through|key-colour] [--runs N] [--burn N] [--large N] [--continues N] PROGRAM.exe...
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
runs=3
tool=see-through
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    --burn|--large|--continues) extra+=("$1" "$2"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--tool see-through|key-colour] [--runs N] [--burn N] [--large N] [--continues N] PROGRAM.exe..." >&2; exit 2; }
[ -f "$root/tools/measure-$tool.py" ] || { echo "$0: no measure named $tool" >&2; exit 2; }
work=$build/measure-$tool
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
WINEPREFIX=$prefix ORVEL_SLOT=measure-see-through python3 "$root/tools/measure-$tool.py" --build "$build" \
  --work "$work" --runs "$runs" "${extra[@]}" "${programs[@]}"
