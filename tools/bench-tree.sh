#!/usr/bin/env bash
# Times the list and the tree on 100,000 rows (tools/bench/TreeBench.cpp) under Wine on the
# build's folder-linked drive T:: a folder of 100,000 files and one of 100,000 subfolders
# (build/bench/tree-data), backed up, then half of each deleted, so half the rows come from the
# backup alone. Prints the list's fill, the tree's expansion, first paints, 1,000 wheel rows (mean
# and worst), a full thumb drag, the collapse and a 100,000-entry session-log expansion, with a bare
# FindFirstFileW pass over the same folders for the ratio. ORVEL_BUILD names another build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" TreeBench

# The whole tree anew each run: the benchmark deletes half of it.
data=$build/bench/tree-data
rm -rf "$data"
mkdir -p "$data/files" "$data/dirs"
(cd "$data/files" && seq -f 'f%.0f' 0 99999 | xargs touch)
(cd "$data/dirs" && seq -f 'd%.0f' 0 99999 | xargs mkdir)

source "$root/tools/xvfb.sh"
trap orvel_stop_xvfb EXIT
mkdir -p "$build/bench/tree-run"
touch "$build/bench/tree-run/Options.cfg"
cd "$build/bench/tree-run"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/wine-run.sh" "$build/tools/bench/TreeBench.exe" 'T:\bench\tree-data'
