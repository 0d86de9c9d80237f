#!/usr/bin/env bash
# Times whole jobs on a tree of many small files, where the cost per file and per chunk sets the
# pace: N files (100,000 unless given) of 4 to 64 KiB, half random and half text-like bytes, in
# folders of 100, made once in build/bench/files-N/source/tree. Each pair (three unless
# ORVEL_BENCH_PAIRS says otherwise; fewer take less time at full size) does, ours and restic's on
# the same tree into fresh local repositories (default settings) in alternating order (restic,
# ours, ours, restic, ...), each after the kernel has written out what it held for the disks: the
# first backup, the unchanged second backup and the folder restore into an empty folder (each
# restored tree is compared with the source after its timing). Prints every run, the medians of
# the wall times and our job times, the ratios ours/restic of the medians and the medians of the
# pair-by-pair ratios, the peak memory of both (ours: the process's peak working set; restic's:
# GNU time's maximum resident set) and the load. After each pair's first backups, the first
# backup's file calls alone run on the same tree (tools/bench/FloorBench.cpp), printed beside our
# analysis and upload phases and restic's first backup; after each pair's restores, the restore's
# file calls alone, beside both restores.
#
#     tools/bench-files.sh [N]
#
# Uses the benchmarks' own Wine prefix (build/bench/wine-prefix) with S: the tree's folder, R: our
# repository and U: the restores' folder, as tools/bench-backup.sh does (it sets them back to its
# own tree when it runs). ORVEL_BUILD names another build folder than build/. The machine may be
# shared: the load is printed with the figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}
count=${1:-100000}
case $count in
  '' | *[!0-9]*) echo "usage: $0 [N]" >&2; exit 2 ;;
esac
[ "$count" -ge 100 ] || { echo "bench-files: N must be at least 100" >&2; exit 2; }

for tool in restic /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench-files: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" BackupBench RestoreBench FloorBench

work=$build/bench/files-$count
tree=$work/source/tree
source "$root/tools/bench/job-bench.sh"

# The tree, once (its mark of completion lies beside it, not in it). The same N gives the same
# tree: sizes and bytes come from a seeded generator.
if [ ! -f "$tree.complete" ]; then
  echo "making $tree ($count files)"
  rm -rf "$tree"
  mkdir -p "$tree"
  python3 - "$tree" "$count" <<'PY'
import os, random, sys
tree, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(count)
words = b"restore backup folder file chunk volume inventory descriptor archive stream "
text = (words * 1000)[:65536]
for n in range(count):
    folder = os.path.join(tree, "d%04d" % (n // 100))
    if n % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    size = rng.randint(4096, 65536)
    half = size // 2
    start = rng.randrange(0, len(text) - (size - half) + 1)
    with open(os.path.join(folder, "f%06d.dat" % n), "wb") as f:
        f.write(rng.randbytes(half) + text[start:start + size - half])
PY
  touch "$tree.complete"
fi
files=$(find "$tree" -type f | wc -l)
[ "$files" -eq "$count" ] || { echo "bench-files: $tree holds $files files, not $count" >&2; exit 1; }

bench_prefix "$build" "$work"
export RESTIC_REPOSITORY=$work/restic-repository RESTIC_PASSWORD=bench RESTIC_CACHE_DIR=$work/restic-cache
quiet() { tr -d '\r' | sed '/^Failed LookupPrivilegeValue$/d'; }

# One job of ours in a new process; its lines go to $1.txt, GNU time's "seconds KiB" to $1.time.
ours() {
  local name=$1 program=$2
  shift 2
  (cd "$work/run" && /usr/bin/time -f '%e %M' -o "$work/$name.time" \
    wine "$build/tools/bench/$program" "$@" 2>"$work/$name.err" | quiet >"$work/$name.txt") ||
    { echo "bench-files: our $name failed:" >&2; cat "$work/$name.txt" "$work/$name.err" >&2; exit 1; }
}
restic_run() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" restic "$@" >"$work/$name.txt" 2>&1 ||
    { echo "bench-files: restic $name failed:" >&2; cat "$work/$name.txt" >&2; exit 1; }
}
field() { sed -n "s/^$2: \\([0-9.]*\\).*/\\1/p" "$work/$1.txt" | head -1; }

same_as_source() {
  local restored=$1
  [ -d "$restored" ] || { echo "missing: $restored"; return 1; }
  if diff -rq --no-dereference "$tree" "$restored" >"$work/diff.txt" 2>&1; then
    echo "identical to the source ($(find "$restored" -type f | wc -l) files)"
  else
    echo "DIFFERS from the source: $(wc -l <"$work/diff.txt") lines of differences, first: $(head -n 3 "$work/diff.txt" | tr '\n' ' ')"
    return 1
  fi
}

pairs=${ORVEL_BENCH_PAIRS:-3}
runs=$work/runs.txt floors=$work/floors.txt restore_floors=$work/restore-floors.txt
: >"$runs"
: >"$floors"
: >"$restore_floors"
bench_floor_lists "$tree" "$work"
status=0
echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((pair = 1; pair <= pairs; pair++)); do
  rm -rf "$work/repository" "$work/run" "$work/restored" "$RESTIC_REPOSITORY" "$RESTIC_CACHE_DIR" "$work/restic-restored"
  mkdir -p "$work/repository" "$work/run" "$work/restored"
  touch "$work/run/Options.cfg"
  restic init >/dev/null
  read -r one other <<<"$(bench_pair_order $pair)"
  for run in first second restore; do
    order="$one $other"
    [ $run = second ] && order="$other $one"
    for who in $order; do
      bench_settle
      load=$(bench_load)
      check=-
      if [ "$who" = ours ]; then
        case $run in
          first) ours "$run-$pair" BackupBench.exe 'S:\' 'R:\' ;;
          second) ours "$run-$pair" BackupBench.exe --unchanged 'S:\' 'R:\' ;;
          restore) ours "$run-$pair" RestoreBench.exe 'R:\' 'S:\' tree 'U:\ours\' ;;
        esac
        read -r wall rss <"$work/$run-$pair.time"
        if [ $run = restore ]; then
          ours_tree=$work/restored/ours
          [ -d "$ours_tree/tree" ] && ours_tree=$ours_tree/tree
          check=$(same_as_source "$ours_tree") || status=1
          # A run that did not do its work times nothing.
          restored=$(find "$ours_tree" -type f 2>/dev/null | wc -l)
          if [ "$restored" -ne "$count" ]; then
            echo "bench-files: our restore holds $restored files, not $count" >&2
            status=1
          fi
          rm -rf "$work/restored/ours"
        fi
        echo "$run $pair ours $wall $rss $(field "$run-$pair" wall) $(field "$run-$pair" 'peak working set') $load $check" >>"$runs"
      else
        case $run in
          first | second) (cd "$work/source" && restic_run "restic-$run-$pair" backup tree) ;;
          restore) restic_run "restic-$run-$pair" restore latest --target "$work/restic-restored" ;;
        esac
        read -r wall rss <"$work/restic-$run-$pair.time"
        if [ $run = restore ]; then
          check=$(same_as_source "$work/restic-restored/tree") || true
          rm -rf "$work/restic-restored"
        fi
        echo "$run $pair restic $wall $rss - - $load $check" >>"$runs"
      fi
    done
    if [ $run = restore ]; then
      bench_floor_restore_list "$tree" "$work/repository" "$work"
      threads=$(sed -n 's/^download threads: \([0-9]*\).*/\1/p' "$work/restore-$pair.txt")
      load=$(bench_load)
      floor=$(bench_floor_restore "$work" "${threads:-10}")
      echo "$pair $floor ${threads:-10} $load" >>"$restore_floors"
    fi
    if [ $run = first ]; then
      load=$(bench_load)
      floor=$(bench_floor "$work" "$(bench_stored_share "$work/first-$pair.txt")")
      echo "$pair $floor $load" >>"$floors"
    fi
  done
done

echo "tree: $(bench_tree_summary "$tree")"
for run in first second restore; do
  echo "--- ours, $run (pair $pairs)"
  cat "$work/$run-$pairs.txt"
done
echo "--- restic $(restic version | cut -d' ' -f2) (pair $pairs)"
for run in first second restore; do
  echo "$run: $(tail -n 1 "$work/restic-$run-$pairs.txt")"
done
echo "--- every run, in the order run (wall time, peak memory, 1-minute load at its start, check)"
awk '{
  check = $0; for (i = 0; i < 8; i++) sub(/^[^ ]+ +/, "", check)
  check = check == "-" ? "" : "; " check
  if ($3 == "ours")
    printf "pair %d, %s, ours: %.2f s (job %.2f s), %.0f MiB working set (%.0f MiB resident), load %s%s\n", $2, $1, $4, $6, $7, $5 / 1024, $8, check
  else
    printf "pair %d, %s, restic: %.2f s, %.0f MiB resident, load %s%s\n", $2, $1, $4, $5 / 1024, $8, check
}' "$runs"
echo "--- comparison: medians of $pairs pairs (process wall times; ours includes Wine's start of the program)"
column() { awk -v run="$1" -v who="$2" -v n="$3" '$1 == run && $3 == who { print $n }' "$runs"; }
for run in first second restore; do
  case $run in
    first) label="first backup" target=4.5 ;;
    second) label="unchanged backup" target=1.0 ;;
    restore) label="restore" target="5.25, peak memory no more than 76 MiB" ;;
  esac
  ratios=()
  for ((pair = 1; pair <= pairs; pair++)); do
    ratios+=("$(awk -v run=$run -v p=$pair '$1 == run && $2 == p && $3 == "ours" { o = $4 }
      $1 == run && $2 == p && $3 == "restic" { r = $4 } END { printf "%.2f", o / r }' "$runs")")
  done
  awk -v run="$label" -v o="$(bench_median $(column $run ours 4))" -v j="$(bench_median $(column $run ours 6))" \
      -v r="$(bench_median $(column $run restic 4))" -v t="$target" -v op="$(bench_median $(column $run ours 7))" \
      -v orss="$(bench_median $(column $run ours 5))" -v rrss="$(bench_median $(column $run restic 5))" \
      -v ratios="${ratios[*]}" -v pr="$(bench_median "${ratios[@]}")" 'BEGIN {
    printf "%s: ours %.2f s (job %.2f s), restic %.2f s, ours/restic %.2f (job %.2f; target at most %s)\n",
           run, o, j, r, o / r, j / r, t
    printf "%s pair ratios ours/restic: %s; their median %.2f\n", run, ratios, pr
    printf "%s peak memory: ours %.0f MiB working set (%.0f MiB resident, GNU time), restic %.0f MiB resident\n",
           run, op, orss / 1024, rrss / 1024
  }'
done
bench_floor_report "$floors" "$runs" "$work" 4.5
bench_floor_restore_report "$restore_floors" "$(bench_median $(column restore ours 4))" \
  "$(bench_median $(column restore restic 4))"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
