#!/usr/bin/env bash
# Times whole jobs on a tree of many small files, where the cost per file and per chunk sets the
# pace: N files (100,000 unless given) of 4 to 64 KiB, half random and half text-like bytes, in
# folders of 100, made once in build/bench/files-N/source/tree. One run does, each against restic
# on the same tree (local repositories, default settings): the first backup, the unchanged second
# backup and the folder restore into an empty folder (the restored trees are compared with the
# source afterwards). Prints wall times, our job times, the ratios ours/restic and the peak memory
# of both (ours: the process's peak working set; restic's: GNU time's maximum resident set).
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

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/tools/build.sh" "$build"
else
  cmake "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target BackupBench RestoreBench
fi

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

rm -rf "$work/repository" "$work/run" "$work/restored" "$RESTIC_REPOSITORY" "$RESTIC_CACHE_DIR" "$work/restic-restored"
mkdir -p "$work/repository" "$work/run" "$work/restored"
touch "$work/run/Options.cfg"
echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
ours first BackupBench.exe 'S:\' 'R:\'
ours second BackupBench.exe --unchanged 'S:\' 'R:\'
ours restore RestoreBench.exe 'R:\' 'S:\' tree 'U:\ours\'
restic init >/dev/null
(cd "$work/source" && restic_run restic-first backup tree)
(cd "$work/source" && restic_run restic-second backup tree)
restic_run restic-restore restore latest --target "$work/restic-restored"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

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
ours_tree=$work/restored/ours
[ -d "$ours_tree/tree" ] && ours_tree=$ours_tree/tree

echo "tree: $(bench_tree_summary "$tree")"
for run in first second restore; do
  echo "--- ours, $run"
  cat "$work/$run.txt"
done
echo "check of our restore: $(same_as_source "$ours_tree" || true)"
echo "--- restic $(restic version | cut -d' ' -f2)"
for run in first second restore; do
  echo "$run: $(tail -n 1 "$work/restic-$run.txt")"
done
echo "check of restic's restore: $(same_as_source "$work/restic-restored/tree" || true)"
echo "--- comparison (process wall times; ours includes Wine's start of the program)"
status=0
for run in first second restore; do
  read -r our_wall our_rss <"$work/$run.time"
  read -r restic_wall restic_rss <"$work/restic-$run.time"
  case $run in
    first) label="first backup" target=4.5 ;;
    second) label="unchanged backup" target=1.0 ;;
    restore) label="restore" target="6.4, peak memory at most restic's" ;;
  esac
  awk -v run="$label" -v o="$our_wall" -v j="$(field "$run" wall)" -v r="$restic_wall" -v t="$target" \
      -v op="$(field "$run" 'peak working set')" -v orss="$our_rss" -v rrss="$restic_rss" 'BEGIN {
    printf "%s: ours %.2f s (job %.2f s), restic %.2f s, ours/restic %.2f (job %.2f; target at most %s)\n",
           run, o, j, r, o / r, j / r, t
    printf "%s peak memory: ours %.0f MiB working set (%.0f MiB resident, GNU time), restic %.0f MiB resident\n",
           run, op, orss / 1024, rrss / 1024
  }'
done
bench_upload_busy "$work/first.txt" "first backup" "no target on small files"
# A run that did not do its work times nothing.
restored=$(find "$ours_tree" -type f 2>/dev/null | wc -l)
if [ "$restored" -ne "$count" ]; then
  echo "bench-files: our restore holds $restored files, not $count" >&2
  status=1
fi
exit $status
