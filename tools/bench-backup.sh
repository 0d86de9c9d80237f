#!/usr/bin/env bash
# Times whole backup jobs (tools/bench/BackupBench.cpp, headless, default options, to a local
# repository) against restic (local repository, default settings) on one tree of over 800 MB made
# once in build/bench/backup/source/tree: a copy of /usr/include, a copy of /usr/lib/gcc and
# 256 MiB of random bytes in files of mixed sizes. First backup and unchanged second backup of
# each, one after the other; wall times, the ratios ours/restic, our phase times and the peak
# memory of both (ours: the process's peak working set; restic's: GNU time's maximum resident set).
#
#     tools/bench-backup.sh [--phrase] [--profile]
#
# --phrase adds a first backup of ours with a secret phrase into a repository of its own, to show
# what the encryption costs. --profile runs instead one first backup of ours under `perf record`
# (the wineserver too) and prints where the processor time went (tools/bench/perf-shares.py); with
# --phrase too, that backup has a secret phrase. The tree is on drive S: and the repository on R: of a Wine prefix of
# the benchmarks' own (build/bench/wine-prefix), so running tests keep their letters. The
# repositories and the program's working folder stay for tools/bench-restore.sh. ORVEL_BUILD names
# another build folder than build/. The machine may be shared: the load is printed with the figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}
phrase=0 profile=0
for option in "$@"; do
  case $option in
    --phrase) phrase=1 ;;
    --profile) profile=1 ;;
    *) echo "usage: $0 [--phrase] [--profile]" >&2; exit 2 ;;
  esac
done

for tool in restic /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-backup: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/tools/build.sh" "$build"
else
  cmake "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target BackupBench
fi

work=$build/bench/backup
tree=$work/source/tree
source "$root/tools/bench/job-bench.sh"
bench_make_tree "$tree"
bench_prefix "$build" "$work"

# One backup of ours in a new process; its lines go to $1.txt, GNU time's "seconds KiB" to $1.time.
ours() {
  local name=$1
  shift
  (cd "$work/run" && /usr/bin/time -f '%e %M' -o "$work/$name.time" \
    wine "$build/tools/bench/BackupBench.exe" "$@" 2>"$work/$name.err" | tr -d '\r' | sed '/^Failed LookupPrivilegeValue$/d' >"$work/$name.txt") ||
    { echo "bench-backup: our $name backup failed:" >&2; cat "$work/$name.txt" "$work/$name.err" >&2; exit 1; }
}
restic_run() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" restic "$@" >"$work/$name.txt" 2>&1 ||
    { echo "bench-backup: restic $name failed:" >&2; cat "$work/$name.txt" >&2; exit 1; }
}
field() { sed -n "s/^$2: \\([0-9.]*\\).*/\\1/p" "$work/$1.txt" | head -1; }

if [ $profile = 1 ]; then
  command -v perf >/dev/null || { echo "bench-backup: perf is missing" >&2; exit 1; }
  rm -rf "$work/profile"
  mkdir -p "$work/profile/repository" "$work/profile/run"
  touch "$work/profile/run/Options.cfg"
  ln -sfn "$work/profile/repository" "$WINEPREFIX/dosdevices/q:"
  # The wineserver is started anew inside the recording, so that its share is seen too.
  wineserver -k 2>/dev/null || true
  echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  (cd "$work/profile/run" && perf record -q -F 999 -g -o "$work/profile/perf.data" -- \
    wine "$build/tools/bench/BackupBench.exe" $([ $phrase = 1 ] && echo --phrase) 'S:\' 'Q:\' 2>/dev/null | tr -d '\r' |
    sed '/^Failed LookupPrivilegeValue$/d' | grep -v '^ *$' | sed -n '/^wall:/,$p')
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 "$root/tools/bench/perf-shares.py" "$build/tools/bench/BackupBench.exe" "$work/profile/perf.data"
  exit 0
fi

rm -rf "$work/repository" "$work/run"
mkdir -p "$work/repository" "$work/run"
touch "$work/run/Options.cfg"
echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
ours first 'S:\' 'R:\'
ours second --unchanged 'S:\' 'R:\'

export RESTIC_REPOSITORY=$work/restic-repository RESTIC_PASSWORD=bench RESTIC_CACHE_DIR=$work/restic-cache
rm -rf "$RESTIC_REPOSITORY" "$RESTIC_CACHE_DIR"
restic init >/dev/null
(cd "$work/source" && restic_run restic-first backup tree)
(cd "$work/source" && restic_run restic-second backup tree)

if [ $phrase = 1 ]; then
  rm -rf "$work/repository-phrase" "$work/run-phrase"
  mkdir -p "$work/repository-phrase" "$work/run-phrase"
  touch "$work/run-phrase/Options.cfg"
  ln -sfn "$work/repository-phrase" "$WINEPREFIX/dosdevices/p:"
  (cd "$work/run-phrase" && /usr/bin/time -f '%e %M' -o "$work/phrase.time" \
    wine "$build/tools/bench/BackupBench.exe" --phrase 'S:\' 'P:\' 2>"$work/phrase.err" | tr -d '\r' | sed '/^Failed LookupPrivilegeValue$/d' >"$work/phrase.txt") ||
    { echo "bench-backup: our backup with a phrase failed:" >&2; cat "$work/phrase.txt" "$work/phrase.err" >&2; exit 1; }
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "tree: $(bench_tree_summary "$tree")"
for run in first second; do
  echo "--- ours, $run backup"
  cat "$work/$run.txt"
done
[ $phrase = 1 ] && { echo "--- ours, first backup with a secret phrase"; cat "$work/phrase.txt"; }
echo "--- restic $(restic version | cut -d' ' -f2), first backup"
tail -n 3 "$work/restic-first.txt"
echo "--- restic, unchanged second backup"
tail -n 3 "$work/restic-second.txt"
echo "--- comparison (process wall times; ours includes Wine's start of the program)"
for run in first second; do
  read -r our_wall our_rss <"$work/$run.time"
  read -r restic_wall restic_rss <"$work/restic-$run.time"
  job=$(field "$run" wall)
  awk -v run="$run" -v o="$our_wall" -v j="$job" -v r="$restic_wall" -v op="$(field "$run" 'peak working set')" \
      -v orss="$our_rss" -v rrss="$restic_rss" -v target="$([ $run = first ] && echo 3.0 || echo 1.0)" 'BEGIN {
    printf "%s backup: ours %.2f s (job %.2f s), restic %.2f s, ours/restic %.2f (job %.2f; target at most %s)\n",
           run, o, j, r, o / r, j / r, target
    printf "%s backup peak memory: ours %.0f MiB working set (%.0f MiB resident, GNU time), restic %.0f MiB resident\n",
           run, op, orss / 1024, rrss / 1024
  }'
done
bench_upload_busy "$work/first.txt" "first backup" "at least 4 of 6 busy"
echo "restore targets (tools/bench-restore.sh): peak memory at most restic's, ours/restic no worse than 4.6"
if [ $phrase = 1 ]; then
  awk -v p="$(field phrase wall)" -v f="$(field first wall)" -v pd="$(field phrase 'phase data upload')" \
      -v fd="$(field first 'phase data upload')" \
      -v pp="$(sed -n 's/^phase data upload: .*processor \([0-9.]*\).*/\1/p' "$work/phrase.txt")" \
      -v fp="$(sed -n 's/^phase data upload: .*processor \([0-9.]*\).*/\1/p' "$work/first.txt")" 'BEGIN {
    printf "secret phrase: first backup job %.2f s against %.2f s without (%+.1f%%); data upload %.2f s against %.2f s,\n",
           p, f, 100 * (p / f - 1), pd, fd
    printf "  its processor time %.1f s against %.1f s (%+.1f%%: steadier than wall times on a shared machine)\n",
           pp, fp, 100 * (pp / fp - 1)
  }'
fi
