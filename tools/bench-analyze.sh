#!/usr/bin/env bash
# The analyze phase of a backup under Wine (read each file's descriptor and data as backup streams,
# cut it into chunks, MD5 each) over two trees of new files, against the MD5 rate of Linux's
# `openssl md5` over the same files: 1 GB of mixed sizes, where the bytes set the pace, and 12,000
# files of 64 KiB, where the cost per file does. Prints both rates and their ratio for each tree,
# and the machine's load before and after. Arguments go to the
# benchmark (default --repeat 3: the best of three runs; the openssl side also takes its best of
# three).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" AnalyzeBench

# Makes a tree of random files once: $1 the folder, then "count size" pairs, 100 files a folder.
make_tree() {
  local corpus=$1
  shift
  [ -f "$corpus/.complete" ] && return
  echo "making $corpus"
  rm -rf "$corpus"
  python3 - "$corpus" "$@" <<'PY'
import os, sys
base = sys.argv[1]
numbers = [int(n) for n in sys.argv[2:]]
plan = list(zip(numbers[0::2], numbers[1::2]))
for group, (count, size) in enumerate(plan):
    for i in range(count):
        folder = os.path.join(base, f"g{group}", f"d{i // 100}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i}.bin"), "wb") as out:
            left = size
            while left:
                piece = min(left, 1 << 24)
                out.write(os.urandom(piece))
                left -= piece
PY
  touch "$corpus/.complete"
}

# 1,000,000,000 bytes: 4 files of 100 MB, 20 of 15 MB, 200 of 1 MB and 2,000 of 50 KB.
make_tree "$build/bench/analyze" 4 100000000 20 15000000 200 1000000 2000 50000
# 12,000 files of 64 KiB.
make_tree "$build/bench/analyze-small" 12000 65536

[ $# -eq 0 ] && set -- --repeat 3
export WINEPREFIX=$build/wine-prefix
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs both sides over one tree and prints the rates and their ratio.
bench_tree() {
  local name=$1 corpus=$build/bench/$1
  local total best_linux=0 start end rate output wine_rate
  total=$(find "$corpus" -type f -name '*.bin' -printf '%s\n' | awk '{s += $1} END {print s}')
  # Both sides read from the page cache.
  find "$corpus" -type f -name '*.bin' -print0 | xargs -0 cat >/dev/null
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    find "$corpus" -type f -name '*.bin' -print0 | xargs -0 openssl md5 >/dev/null
    end=$(date +%s.%N)
    rate=$(awk -v b="$total" -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", b / 1e6 / (e - s)}')
    best_linux=$(awk -v a="$best_linux" -v b="$rate" 'BEGIN {print (b > a) ? b : a}')
  done
  output=$(cd "$build" && "$build/wine-run.sh" tools/bench/AnalyzeBench.exe "T:\\bench\\$name" "${@:2}" 2>/dev/null | tr -d '\r')
  echo "== $corpus"
  echo "$output" | grep '^run '
  wine_rate=$(echo "$output" | sed -n 's/^analyze: \([0-9.]*\) MB\/s$/\1/p')
  [ -n "$wine_rate" ] || { echo "the benchmark failed" >&2; echo "$output" >&2; exit 1; }
  echo "bytes:               $total"
  echo "analyze under Wine:  $wine_rate MB/s"
  echo "openssl md5 (Linux): $best_linux MB/s"
  awk -v a="$wine_rate" -v b="$best_linux" 'BEGIN {printf "ratio:               %.0f%%\n", 100 * a / b}'
}

bench_tree analyze "$@"
bench_tree analyze-small "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
