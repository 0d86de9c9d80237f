#!/usr/bin/env bash
# The analyze phase of a backup under Wine (read each file's descriptor and data as backup streams,
# cut it into chunks, MD5 each) over 1 GB of new files of mixed sizes, against the MD5 rate of
# Linux's `openssl md5` over the same files. Prints both and their ratio. Arguments go to the
# benchmark (default --repeat 3: the best of three runs; the openssl side also takes its best of
# three).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/tools/build.sh" "$build"
else
  cmake "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target AnalyzeBench
  "$root/tools/prefix.sh" "$build/wine-prefix" "$build"
fi

# 1,000,000,000 bytes of random data: 4 files of 100 MB, 20 of 15 MB, 200 of 1 MB and 2,000 of
# 50 KB, spread over folders. Kept between runs.
corpus=$build/bench/analyze
if [ ! -f "$corpus/.complete" ]; then
  echo "making $corpus"
  rm -rf "$corpus"
  python3 - "$corpus" <<'PY'
import os, sys
base = sys.argv[1]
plan = [(4, 100_000_000), (20, 15_000_000), (200, 1_000_000), (2000, 50_000)]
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
fi
total=$(find "$corpus" -type f -name '*.bin' -printf '%s\n' | awk '{s += $1} END {print s}')

# Both sides read from the page cache.
find "$corpus" -type f -name '*.bin' -print0 | xargs -0 cat >/dev/null

best_linux=0
for _ in 1 2 3; do
  start=$(date +%s.%N)
  find "$corpus" -type f -name '*.bin' -print0 | xargs -0 openssl md5 >/dev/null
  end=$(date +%s.%N)
  rate=$(awk -v b="$total" -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", b / 1e6 / (e - s)}')
  best_linux=$(awk -v a="$best_linux" -v b="$rate" 'BEGIN {print (b > a) ? b : a}')
done

[ $# -eq 0 ] && set -- --repeat 3
export WINEPREFIX=$build/wine-prefix
cd "$build"
output=$("$build/wine-run.sh" tools/bench/AnalyzeBench.exe 'T:\bench\analyze' "$@" 2>/dev/null | tr -d '\r')
echo "$output" | grep '^run '
wine_rate=$(echo "$output" | sed -n 's/^analyze: \([0-9.]*\) MB\/s$/\1/p')
[ -n "$wine_rate" ] || { echo "the benchmark failed" >&2; echo "$output" >&2; exit 1; }

echo "bytes:               $total"
echo "analyze under Wine:  $wine_rate MB/s"
echo "openssl md5 (Linux): $best_linux MB/s"
awk -v a="$wine_rate" -v b="$best_linux" 'BEGIN {printf "ratio:               %.0f%% (target 70%%)\n", 100 * a / b}'
