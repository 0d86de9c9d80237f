#!/usr/bin/env bash
# Times the change scanner under Wine on a tree of 100,000 empty files in 5,000 directories
# (build/bench/scan-tree, drive T: in the build's prefix): a first backup scan against an empty
# inventory and an unchanged rescan against the inventory of the same tree, in files per second.
# Arguments go to the benchmark (default --repeat 3: the best of three runs). ORVEL_BUILD names
# another build folder than build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" ScanBench

# 50 folders d0..d49, each with 99 subfolders s1..s99: 5,000 folders of 20 files each. Kept between
# runs; the mark of a complete tree lies beside it, not in it (it would be scanned too).
tree=$build/bench/scan-tree
if [ ! -f "$tree.complete" ]; then
  echo "making $tree"
  rm -rf "$tree"
  mkdir -p "$tree"
  (
    cd "$tree"
    for d in $(seq 0 49); do
      mkdir -p "d$d"
      (cd "d$d" && mkdir s{1..99} && touch f{0..19}.dat s{1..99}/f{0..19}.dat)
    done
  )
  touch "$tree.complete"
fi

# Best of three runs unless told otherwise.
[ $# -eq 0 ] && set -- --repeat 3

# The program's log goes to its working folder; an "Options.cfg" keeps it there.
mkdir -p "$build/bench/scan-run"
touch "$build/bench/scan-run/Options.cfg"
cd "$build/bench/scan-run"
"$build/wine-run.sh" "$build/tools/bench/ScanBench.exe" "$@" 'T:\bench\scan-tree'
