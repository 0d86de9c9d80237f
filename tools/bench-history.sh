#!/usr/bin/env bash
# Times the history folders' protection on N files (10,000 unless given; tools/bench/HistoryBench.cpp)
# under Wine on the build's folder-linked drive T:, in a folder made afresh at build/bench/history.
# ORVEL_BUILD names another build folder than build/. The machine may be shared: the load is printed
# with the figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}
count=${1:-10000}

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/tools/build.sh" "$build"
fi
cmake "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target HistoryBench
"$root/tools/prefix.sh" "$build/wine-prefix" "$build"

data=$build/bench/history
rm -rf "$data"
mkdir -p "$data"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/wine-run.sh" "$build/tools/bench/HistoryBench.exe" 'T:\bench\history' "$count"
