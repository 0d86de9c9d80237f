#!/usr/bin/env bash
# Times a folder restore job (tools/bench/RestoreBench.cpp: headless, through the restore
# explorer's launcher, on the download threads the machine's free memory allows: ten here) of the
# backup benchmark's tree from its local repository into an empty folder, against `restic restore`
# of the same tree from restic's local repository into another empty folder, in pairs (three
# unless ORVEL_BENCH_PAIRS says otherwise) in alternating order (restic, ours, ours, restic, ...),
# each after the kernel has written out what it held for the disks. Every restored tree is
# compared with the source after its timing (contents, names, empty folders). Prints every run,
# the medians of both times, our thread count and step times (of the last run), the ratio
# ours/restic of the medians and the median of the pair-by-pair ratios, both peak memories and
# the load. After each pair, the restore's file calls alone run on the same files and chunks
# (tools/bench/FloorBench.cpp), printed beside both restores.
#
#     tools/bench-restore.sh [--profile]
#
# --profile runs instead one restore of ours under `perf record` (the wineserver too) and prints
# where the processor time went (tools/bench/perf-shares.py).
# Uses the repositories that tools/bench-backup.sh leaves in build/bench/backup; a missing one is
# made first, untimed. Same prefix and letters as that benchmark (U: the restores' folder).
# ORVEL_BUILD names another build folder than build/. The machine may be shared: the load is
# printed with the figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}
profile=0
case ${1:-} in
  --profile) profile=1 ;;
  "") ;;
  *) echo "usage: $0 [--profile]" >&2; exit 2 ;;
esac

for tool in restic /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-restore: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" BackupBench RestoreBench FloorBench

work=$build/bench/backup
tree=$work/source/tree
source "$root/tools/bench/job-bench.sh"
bench_make_tree "$tree"
bench_prefix "$build" "$work"
export RESTIC_REPOSITORY=$work/restic-repository RESTIC_PASSWORD=bench RESTIC_CACHE_DIR=$work/restic-cache
quiet() { tr -d '\r' | sed '/^Failed LookupPrivilegeValue$/d'; }

if ! ls "$work"/run/BENCH-History-Local*/*.OBFV.zip >/dev/null 2>&1 || [ ! -d "$work/repository/VUVOZAVI" ]; then
  echo "making our repository of $tree (untimed)"
  rm -rf "$work/repository" "$work/run"
  mkdir -p "$work/repository" "$work/run"
  touch "$work/run/Options.cfg"
  (cd "$work/run" && wine "$build/tools/bench/BackupBench.exe" 'S:\' 'R:\' 2>/dev/null | quiet >/dev/null)
fi
if ! restic snapshots --json 2>/dev/null | grep -q '"tree"'; then
  echo "making restic's repository of $tree (untimed)"
  rm -rf "$RESTIC_REPOSITORY" "$RESTIC_CACHE_DIR"
  restic init >/dev/null
  (cd "$work/source" && restic backup tree >/dev/null)
fi

rm -rf "$work/restored/ours" "$work/restic-restored"
if [ $profile = 1 ]; then
  command -v perf >/dev/null || { echo "bench-restore: perf is missing" >&2; exit 1; }
  # The wineserver is started anew inside the recording, so that its share is seen too.
  wineserver -k 2>/dev/null || true
  echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  (cd "$work/run" && perf record -q -F 999 -g -o "$work/restore-perf.data" -- \
    wine "$build/tools/bench/RestoreBench.exe" 'R:\' 'S:\' tree 'U:\ours\' 2>/dev/null | quiet) || true
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 "$root/tools/bench/perf-shares.py" "$build/tools/bench/RestoreBench.exe" "$work/restore-perf.data"
  exit 0
fi
# Where the tree landed: a folder restore puts the folder's contents at the destination.
same_as_source() {
  local restored=$1
  [ -d "$restored" ] || { echo "missing: $restored"; return 1; }
  if diff -r --no-dereference "$tree" "$restored" >"$work/diff.txt" 2>&1; then
    echo "identical to the source ($(find "$restored" -type f | wc -l) files, $(find "$restored" -type d | wc -l) folders)"
  else
    echo "DIFFERS from the source: $(wc -l <"$work/diff.txt") lines of differences, first: $(head -n 3 "$work/diff.txt" | tr '\n' ' ')"
    return 1
  fi
}

pairs=${ORVEL_BENCH_PAIRS:-3}
runs=$work/restore-runs.txt floors=$work/restore-floors.txt
: >"$runs"
: >"$floors"
bench_floor_restore_list "$tree" "$work/repository" "$work"
echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for ((pair = 1; pair <= pairs; pair++)); do
  for who in $(bench_pair_order $pair); do
    rm -rf "$work/restored/ours" "$work/restic-restored"
    bench_settle
    load=$(bench_load)
    if [ "$who" = ours ]; then
      ours_ok=1
      (cd "$work/run" && /usr/bin/time -f '%e %M' -o "$work/restore-$pair.time" \
        wine "$build/tools/bench/RestoreBench.exe" 'R:\' 'S:\' tree 'U:\ours\' 2>"$work/restore-$pair.err" |
        quiet >"$work/restore-$pair.txt") || ours_ok=0
      read -r wall rss <"$work/restore-$pair.time"
      job=$(sed -n 's/^wall: \([0-9.]*\).*/\1/p' "$work/restore-$pair.txt")
      ours_tree=$work/restored/ours
      [ -d "$ours_tree/tree" ] && [ ! -d "$ours_tree/include" ] && ours_tree=$ours_tree/tree
      check=$(same_as_source "$ours_tree") || ours_ok=0
      [ $ours_ok = 1 ] || { status=1; tail -n 5 "$work/restore-$pair.err"; }
      echo "$pair ours $wall $rss ${job:-0} $load $check" >>"$runs"
    else
      /usr/bin/time -f '%e %M' -o "$work/restic-restore-$pair.time" \
        restic restore latest --target "$work/restic-restored" >"$work/restic-restore-$pair.txt" 2>&1 ||
        { echo "bench-restore: restic restore failed:" >&2; cat "$work/restic-restore-$pair.txt" >&2; exit 1; }
      read -r wall rss <"$work/restic-restore-$pair.time"
      check=$(same_as_source "$work/restic-restored/tree") || true
      echo "$pair restic $wall $rss - $load $check" >>"$runs"
    fi
  done
  threads=$(sed -n 's/^download threads: \([0-9]*\).*/\1/p' "$work/restore-$pair.txt")
  load=$(bench_load)
  floor=$(bench_floor_restore "$work" "${threads:-10}")
  echo "$pair $floor ${threads:-10} $load" >>"$floors"
done
rm -rf "$work/restored/ours" "$work/restic-restored"

echo "tree: $(bench_tree_summary "$tree")"
echo "--- ours, folder restore (pair $pairs)"
cat "$work/restore-$pairs.txt"
echo "--- restic $(restic version | cut -d' ' -f2), restore (pair $pairs)"
tail -n 2 "$work/restic-restore-$pairs.txt"
echo "--- every run, in the order run (wall time, peak memory, 1-minute load at its start, check)"
awk '{
  check = $0; for (i = 0; i < 6; i++) sub(/^[^ ]+ +/, "", check)
  if ($2 == "ours")
    printf "pair %d, ours: %.2f s (job %.2f s), %.0f MiB resident, load %s; %s\n", $1, $3, $5, $4 / 1024, $6, check
  else
    printf "pair %d, restic: %.2f s, %.0f MiB resident, load %s; %s\n", $1, $3, $4 / 1024, $6, check
}' "$runs"
echo "--- comparison: medians of $pairs pairs (process wall times; ours includes Wine's start of the program)"
column() { awk -v who="$1" -v n="$2" '$2 == who { print $n }' "$runs"; }
ratios=()
for ((pair = 1; pair <= pairs; pair++)); do
  ratios+=("$(awk -v p=$pair '$1 == p && $2 == "ours" { o = $3 } $1 == p && $2 == "restic" { r = $3 } END { printf "%.2f", o / r }' "$runs")")
done
threads=$(sed -n 's/^download threads: \(-*[0-9]*\).*/\1/p' "$work/restore-$pairs.txt")
awk -v o="$(bench_median $(column ours 3))" -v j="$(bench_median $(column ours 5))" -v r="$(bench_median $(column restic 3))" \
    -v t="${threads:-?}" -v orss="$(bench_median $(column ours 4))" -v rrss="$(bench_median $(column restic 4))" \
    -v ratios="${ratios[*]}" -v pr="$(bench_median "${ratios[@]}")" 'BEGIN {
  printf "restore: ours %.2f s (job %.2f s, %s download threads), restic %.2f s, ours/restic %.2f (job %.2f; target at most 2.5)\n",
         o, j, t, r, o / r, j / r
  printf "restore pair ratios ours/restic: %s; their median %.2f\n", ratios, pr
  printf "restore peak memory: ours %.0f MiB resident, restic %.0f MiB resident (GNU time; target no more than 62 MiB)\n", orss / 1024, rrss / 1024
}'
bench_floor_restore_report "$floors" "$(bench_median $(column ours 3))" "$(bench_median $(column restic 3))"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
