#!/usr/bin/env bash
# Times a folder restore job (tools/bench/RestoreBench.cpp: headless, through the restore
# explorer's launcher, on the download threads the machine's free memory allows: ten here) of the
# backup benchmark's tree from its local repository into an empty folder, against `restic restore`
# of the same tree from restic's local repository into another empty folder. Both restored trees
# are compared with the source after the timing (contents, names, empty folders). Prints both
# times, our thread count and step times, the ratio ours/restic and both peak memories.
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

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/tools/build.sh" "$build"
else
  cmake "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target BackupBench RestoreBench
fi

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
echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
ours_ok=1
(cd "$work/run" && /usr/bin/time -f '%e %M' -o "$work/restore.time" \
  wine "$build/tools/bench/RestoreBench.exe" 'R:\' 'S:\' tree 'U:\ours\' 2>"$work/restore.err" |
  quiet >"$work/restore.txt") || ours_ok=0
/usr/bin/time -f '%e %M' -o "$work/restic-restore.time" \
  restic restore latest --target "$work/restic-restored" >"$work/restic-restore.txt" 2>&1 ||
  { echo "bench-restore: restic restore failed:" >&2; cat "$work/restic-restore.txt" >&2; exit 1; }
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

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
ours_tree=$work/restored/ours
[ -d "$ours_tree/tree" ] && [ ! -d "$ours_tree/include" ] && ours_tree=$ours_tree/tree

echo "tree: $(bench_tree_summary "$tree")"
echo "--- ours, folder restore"
cat "$work/restore.txt"
[ $ours_ok = 1 ] || { echo "(the restore did not complete)"; tail -n 5 "$work/restore.err"; }
echo "check: $(same_as_source "$ours_tree" || true)"
echo "--- restic $(restic version | cut -d' ' -f2), restore"
tail -n 2 "$work/restic-restore.txt"
echo "check: $(same_as_source "$work/restic-restored/tree" || true)"
echo "--- comparison (process wall times; ours includes Wine's start of the program)"
read -r our_wall our_rss <"$work/restore.time"
read -r restic_wall restic_rss <"$work/restic-restore.time"
job=$(sed -n 's/^wall: \([0-9.]*\).*/\1/p' "$work/restore.txt")
threads=$(sed -n 's/^download threads: \(-*[0-9]*\).*/\1/p' "$work/restore.txt")
awk -v o="$our_wall" -v j="${job:-0}" -v r="$restic_wall" -v t="${threads:-?}" -v orss="$our_rss" -v rrss="$restic_rss" 'BEGIN {
  printf "restore: ours %.2f s (job %.2f s, %s download threads), restic %.2f s, ours/restic %.2f (job %.2f; target at most 4.6)\n",
         o, j, t, r, o / r, j / r
  printf "restore peak memory: ours %.0f MiB resident, restic %.0f MiB resident (GNU time; target at most restic'"'"'s)\n", orss / 1024, rrss / 1024
}'
