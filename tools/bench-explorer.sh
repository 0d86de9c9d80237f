#!/usr/bin/env bash
# Times the restore explorer (tools/bench/ExplorerBench.cpp) under Wine on a backup of 100,000
# files made in build/bench/explorer-data on the build's drive T: (a folder "files" of 50,000 files
# and 50 folders of 1,000): the backup list over 20 backups, the inventory's load, the tree's rows
# and the volume's expansion, the file list of 50,000 files, the page's showing, its first paint
# and Back to an older backup. ORVEL_BUILD names another build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" ExplorerBench

data=$build/bench/explorer-data
if [ ! -f "$data/.made" ]; then
  rm -rf "$data"
  mkdir -p "$data/tree/files"
  (cd "$data/tree/files" && seq -f 'f%.0f.txt' 0 49999 | xargs touch)
  for d in $(seq 0 49); do
    mkdir -p "$data/tree/d$d"
    (cd "$data/tree/d$d" && seq -f 'g%.0f.dat' 0 999 | xargs touch)
  done
  touch "$data/.made"
fi
# The history folder anew each run.
rm -rf "$data/history" "$build/bench/explorer-run"
mkdir -p "$data/history" "$build/bench/explorer-run"
touch "$build/bench/explorer-run/Options.cfg"

source "$root/tools/xvfb.sh"
trap orvel_stop_xvfb EXIT
cd "$build/bench/explorer-run"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/wine-run.sh" "$build/tools/bench/ExplorerBench.exe" 'T:\bench\explorer-data' 'T:\bench\explorer-data\history'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
