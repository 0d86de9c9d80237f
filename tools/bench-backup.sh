#!/usr/bin/env bash
# Times whole backup jobs (tools/bench/BackupBench.cpp, headless, default options, to a local
# repository) against restic (local repository, default settings) on one tree of over 800 MB made
# once in build/bench/backup/source/tree: a copy of /usr/include, a copy of /usr/lib/gcc and
# 256 MiB of random bytes in files of mixed sizes. A first backup and an unchanged second backup
# of each, in pairs (three unless ORVEL_BENCH_PAIRS says otherwise), each pair into fresh
# repositories and in alternating order (restic, ours, ours, restic; then ours, restic, restic,
# ours), after the kernel has written out what it held for the disks: every run, the medians, the
# median of the pair-by-pair ratios ours/restic, our phase times (of the last pair) and the peak
# memory of both (ours: the process's peak working set; restic's: GNU time's maximum resident
# set), with the load. After each pair's first backups, the first backup's file calls alone run
# on the same tree (tools/bench/FloorBench.cpp): what the platform takes for them is printed
# beside our analysis and upload phases and restic's first backup.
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

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" BackupBench FloorBench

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

export RESTIC_REPOSITORY=$work/restic-repository RESTIC_PASSWORD=bench RESTIC_CACHE_DIR=$work/restic-cache
pairs=${ORVEL_BENCH_PAIRS:-3}
runs=$work/runs.txt floors=$work/floors.txt
: >"$runs"
: >"$floors"
bench_floor_lists "$tree" "$work"
echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_settle
for ((pair = 1; pair <= pairs; pair++)); do
  rm -rf "$work/repository" "$work/run" "$RESTIC_REPOSITORY" "$RESTIC_CACHE_DIR"
  mkdir -p "$work/repository" "$work/run"
  touch "$work/run/Options.cfg"
  restic init >/dev/null
  read -r one other <<<"$(bench_pair_order $pair)"
  for run in first second; do
    order="$one $other"
    [ $run = second ] && order="$other $one"
    for who in $order; do
      bench_settle
      load=$(bench_load)
      if [ "$who" = ours ]; then
        ours "$run-$pair" $([ $run = second ] && echo --unchanged) 'S:\' 'R:\'
        read -r wall rss <"$work/$run-$pair.time"
        echo "$run $pair ours $wall $rss $(field "$run-$pair" wall) $(field "$run-$pair" 'peak working set') $load" >>"$runs"
      else
        (cd "$work/source" && restic_run "restic-$run-$pair" backup tree)
        read -r wall rss <"$work/restic-$run-$pair.time"
        echo "$run $pair restic $wall $rss - - $load" >>"$runs"
      fi
    done
    if [ $run = first ]; then
      load=$(bench_load)
      floor=$(bench_floor "$work" "$(bench_stored_share "$work/first-$pair.txt")")
      echo "$pair $floor $load" >>"$floors"
    fi
  done
done
if [ $phrase = 1 ]; then
  rm -rf "$work/repository-phrase" "$work/run-phrase"
  mkdir -p "$work/repository-phrase" "$work/run-phrase"
  touch "$work/run-phrase/Options.cfg"
  ln -sfn "$work/repository-phrase" "$WINEPREFIX/dosdevices/p:"
  (cd "$work/run-phrase" && /usr/bin/time -f '%e %M' -o "$work/phrase.time" \
    wine "$build/tools/bench/BackupBench.exe" --phrase 'S:\' 'P:\' 2>"$work/phrase.err" | tr -d '\r' | sed '/^Failed LookupPrivilegeValue$/d' >"$work/phrase.txt") ||
    { echo "bench-backup: our backup with a phrase failed:" >&2; cat "$work/phrase.txt" "$work/phrase.err" >&2; exit 1; }
fi

echo "tree: $(bench_tree_summary "$tree")"
for run in first second; do
  echo "--- ours, $run backup (pair $pairs)"
  cat "$work/$run-$pairs.txt"
done
[ $phrase = 1 ] && { echo "--- ours, first backup with a secret phrase"; cat "$work/phrase.txt"; }
echo "--- restic $(restic version | cut -d' ' -f2), first backup (pair $pairs)"
tail -n 3 "$work/restic-first-$pairs.txt"
echo "--- restic, unchanged second backup (pair $pairs)"
tail -n 3 "$work/restic-second-$pairs.txt"
echo "--- every run, in the order run (wall time, peak memory, 1-minute load at its start)"
awk '{
  if ($3 == "ours")
    printf "pair %d, %s backup, ours: %.2f s (job %.2f s), %.0f MiB working set (%.0f MiB resident), load %s\n", $2, $1, $4, $6, $7, $5 / 1024, $8
  else
    printf "pair %d, %s backup, restic: %.2f s, %.0f MiB resident, load %s\n", $2, $1, $4, $5 / 1024, $8
}' "$runs"
echo "--- comparison: medians of $pairs pairs (process wall times; ours includes Wine's start of the program)"
column() { awk -v run="$1" -v who="$2" -v n="$3" '$1 == run && $3 == who { print $n }' "$runs"; }
for run in first second; do
  ratios=()
  for ((pair = 1; pair <= pairs; pair++)); do
    o=$(awk -v run=$run -v p=$pair '$1 == run && $2 == p && $3 == "ours" { print $4 }' "$runs")
    r=$(awk -v run=$run -v p=$pair '$1 == run && $2 == p && $3 == "restic" { print $4 }' "$runs")
    ratios+=("$(awk -v o="$o" -v r="$r" 'BEGIN { printf "%.2f", o / r }')")
  done
  awk -v run="$run" -v o="$(bench_median $(column $run ours 4))" -v j="$(bench_median $(column $run ours 6))" \
      -v r="$(bench_median $(column $run restic 4))" -v op="$(bench_median $(column $run ours 7))" \
      -v orss="$(bench_median $(column $run ours 5))" -v rrss="$(bench_median $(column $run restic 5))" \
      -v ratios="${ratios[*]}" -v pr="$(bench_median "${ratios[@]}")" \
      -v target="$([ $run = first ] && echo 3.0 || echo 1.0)" 'BEGIN {
    printf "%s backup: ours %.2f s (job %.2f s), restic %.2f s, ours/restic %.2f (job %.2f; target at most %s)\n",
           run, o, j, r, o / r, j / r, target
    printf "%s backup pair ratios ours/restic: %s; their median %.2f\n", run, ratios, pr
    printf "%s backup peak memory: ours %.0f MiB working set (%.0f MiB resident, GNU time), restic %.0f MiB resident\n",
           run, op, orss / 1024, rrss / 1024
  }'
done
bench_floor_report "$floors" "$runs" "$work" 3.0
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "restore targets (tools/bench-restore.sh): ours/restic at most 2.5, peak memory no more than 62 MiB"
if [ $phrase = 1 ]; then
  awk -v p="$(field phrase wall)" -v f="$(field first-$pairs wall)" -v pd="$(field phrase 'phase data upload')" \
      -v fd="$(field first-$pairs 'phase data upload')" \
      -v pp="$(sed -n 's/^phase data upload: .*processor \([0-9.]*\).*/\1/p' "$work/phrase.txt")" \
      -v fp="$(sed -n 's/^phase data upload: .*processor \([0-9.]*\).*/\1/p' "$work/first-$pairs.txt")" 'BEGIN {
    printf "secret phrase: first backup job %.2f s against %.2f s without (%+.1f%%); data upload %.2f s against %.2f s,\n",
           p, f, 100 * (p / f - 1), pd, fd
    printf "  its processor time %.1f s against %.1f s (%+.1f%%: steadier than wall times on a shared machine)\n",
           pp, fp, 100 * (pp / fp - 1)
  }'
fi
