# Sourced by tools/bench-backup.sh and tools/bench-restore.sh: the tree both benchmarks back up and
# restore, and the Wine prefix of their own with its drive letters.

# Makes the tree once (kept between runs; the mark of a complete tree lies beside it, not in it):
# copies of /usr/include and /usr/lib/gcc (links followed: Wine would list them as reparse points)
# and 256 MiB of random bytes in files of mixed sizes. Fails when the tree holds under 800 MB.
bench_make_tree() {
  local tree=$1
  if [ ! -f "$tree.complete" ]; then
    echo "making $tree"
    rm -rf "$tree"
    mkdir -p "$tree"
    cp -rL /usr/include "$tree/include"
    cp -rL /usr/lib/gcc "$tree/gcc"
    # A Windows volume can't hold two names that differ in case only (the kernel headers have
    # such twins): keep the first of each.
    python3 - "$tree" <<'PY'
import os, shutil, sys
removed = 0
for folder, dirs, files in os.walk(sys.argv[1]):
    seen = set()
    for name in sorted(dirs + files):
        if name.lower() in seen:
            path = os.path.join(folder, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
            removed += 1
        seen.add(name.lower())
    dirs[:] = [d for d in dirs if os.path.isdir(os.path.join(folder, d))]
print("removed %d names that differ from another only in case" % removed)
PY
    python3 - "$tree/random" <<'PY'
import os, sys
folder = sys.argv[1]
os.makedirs(folder)
# Mixed sizes, from under one chunk to several chunks of 10 MiB, until 256 MiB are written.
sizes = [1000, 65536, 1 << 20, 3 * (1 << 20) + 7, 12 * (1 << 20), 25 * (1 << 20) + 1]
left, n = 256 << 20, 0
while left > 0:
    size = min(sizes[n % len(sizes)], left)
    with open(os.path.join(folder, "r%03d.bin" % n), "wb") as f:
        f.write(os.urandom(size))
    left -= size
    n += 1
PY
    touch "$tree.complete"
  fi
  local bytes
  bytes=$(du -sb --apparent-size "$tree" | cut -f1)
  if [ "$bytes" -lt 800000000 ]; then
    echo "the tree $tree holds only $bytes bytes (at least 800 MB wanted)" >&2
    return 1
  fi
}

bench_tree_summary() {
  local tree=$1
  echo "$(du -sb --apparent-size "$tree" | cut -f1 | awk '{ printf "%.1f MB", $1 / 1e6 }')" \
    "in $(find "$tree" -type f | wc -l) files and $(find "$tree" -type d | wc -l) folders"
}

# The benchmarks' prefix (build/bench/wine-prefix: running tests keep the build's prefix and its
# letters) with S: the tree's folder, R: the repository, U: the restores' folder, and a wineserver
# kept running between the runs, so each program starts as it would on a running system.
bench_prefix() {
  local build=$1 work=$2
  export WINEPREFIX=$build/bench/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
  "$root/tools/prefix.sh" "$WINEPREFIX" "$build"
  mkdir -p "$work/repository" "$work/restored"
  ln -sfn "$work/source" "$WINEPREFIX/dosdevices/s:"
  ln -sfn "$work/repository" "$WINEPREFIX/dosdevices/r:"
  ln -sfn "$work/restored" "$WINEPREFIX/dosdevices/u:"
  wineserver -p 300 2>/dev/null || true
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# Writes out what the kernel holds for the disks and waits until its dirty and writeback pages
# are near zero (under 32 MiB together; at most two minutes, as other work on a shared machine
# may keep writing), so that no timed run pays for the writes of what came before it.
bench_settle() {
  local deadline=$((SECONDS + 120)) pending
  sync
  while :; do
    pending=$(awk '/^(Dirty|Writeback):/ { s += $2 } END { print s + 0 }' /proc/meminfo)
    [ "$pending" -lt 32768 ] && return 0
    if [ $SECONDS -ge $deadline ]; then
      echo "(still $((pending / 1024)) MiB dirty or in writeback after two minutes: timing anyway)"
      return 0
    fi
    sleep 0.5
    sync
  done
}

# The order of pair $1 (from 1): restic first in odd pairs, ours first in even ones, so that
# the runs go restic, ours, ours, restic, restic, ours, ...
bench_pair_order() {
  if [ $(($1 % 2)) = 1 ]; then echo "restic ours"; else echo "ours restic"; fi
}

# The median of the numbers given.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The 1-minute load average now.
bench_load() {
  cut -d' ' -f1 /proc/loadavg
}

# The lists the file-call floor (tools/bench/FloorBench.cpp) works through, made in $2 for the
# tree $1 (drive S:'s folder "tree") once per run of a script: floor-all.txt, every file as the
# analysis opens them; floor-unique.txt, a digest and a file for each distinct content a first
# backup would send (empty files have no chunk).
bench_floor_lists() {
  local tree=$1 work=$2
  (cd "$(dirname "$tree")" && python3 - "$(basename "$tree")" "$work" <<'PY'
import hashlib, os, sys
tree, work = sys.argv[1], sys.argv[2]
seen = set()
with open(os.path.join(work, "floor-all.txt"), "w", encoding="utf-8") as every, \
     open(os.path.join(work, "floor-unique.txt"), "w", encoding="utf-8") as unique:
    for folder, dirs, files in os.walk(tree):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            windows = "S:\\" + path.replace("/", "\\")
            every.write(windows + "\n")
            if os.path.getsize(path) == 0:
                continue
            digest = hashlib.md5()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
            if digest.hexdigest() not in seen:
                seen.add(digest.hexdigest())
                unique.write(digest.hexdigest() + " " + windows + "\n")
PY
  )
}

# One run of the file-call floor in the same minutes as the backups of a pair: the analysis's
# calls on every file (four threads: the analysis's three openers and its reader) and the
# upload's on every distinct content (six threads, as the upload's), writing the share $2 of each
# chunk's bytes that our first backup's packing left (its "stored" against its "requested"), into
# a fresh folder on drive F:. Prints "<analysis seconds> <upload seconds> <chunks>"; fails when
# the floor failed a call. The lists are in $1, the build's drive T: holds them.
bench_floor() {
  local work=$1 share=$2 analysis upload
  rm -rf "$work/floor"
  mkdir -p "$work/floor"
  ln -sfn "$work/floor" "$WINEPREFIX/dosdevices/f:"
  bench_settle
  analysis=$(cd "$work" && wine "$build/tools/bench/FloorBench.exe" analysis floor-all.txt 4 2>&1 | tr -d '\r') ||
    { echo "floor of the analysis failed: $analysis" >&2; return 1; }
  bench_settle
  upload=$(cd "$work" && wine "$build/tools/bench/FloorBench.exe" upload floor-unique.txt 'F:\DATA' 6 "$share" 2>&1 | tr -d '\r') ||
    { echo "floor of the upload failed: $upload" >&2; return 1; }
  rm -rf "$work/floor"
  echo "$(sed -n 's/.*, \([0-9.]*\) s$/\1/p' <<<"$analysis") $(sed -n 's/.*, \([0-9.]*\) s$/\1/p' <<<"$upload")" \
    "$(sed -n 's/.* \([0-9]*\) chunks,.*/\1/p' <<<"$upload")"
}

# The share of the requested bytes that our first backup stored, from its lines in $1.
bench_stored_share() {
  sed -n 's/^analyzed .*; requested [0-9]* chunks, \([0-9.]*\) MB; stored \([0-9.]*\) MB$/\2 \1/p' "$1" |
    awk '{ if ($2 > 0) printf "%.3f", $1 / $2; else print 1 }'
}

# What bench_floor found after each pair's first backups ($1: lines "<pair> <analysis s> <upload s>
# <chunks> <load>"), beside our first backups' phases ($3/first-<pair>.txt) and restic's first
# backups ($2: the runs, "<run> <pair> <who> <wall> ..."); $4 the target ours/restic.
bench_floor_report() {
  local floors=$1 runs=$2 work=$3 target=$4 pair chunks requested analyses=() uploads=()
  echo "--- the first backup's file calls alone (tools/bench/FloorBench.exe on the same tree after each pair's"
  echo "    first backups: the opens, reads, writes, flushes, renames and closes, no hashing, no packing)"
  while read -r pair _ _ chunks _; do
    # The floor stores every distinct content once, as a first backup into a new repository does.
    requested=$(sed -n 's/.*; requested \([0-9]*\) chunks.*/\1/p' "$work/first-$pair.txt")
    [ "$requested" = "$chunks" ] ||
      echo "(pair $pair: the floor stored $chunks chunks, our first backup $requested: not like with like)"
  done <"$floors"
  awk '{ printf "pair %d: analysis %.2f s, upload %.2f s (%d chunks), load %s\n", $1, $2, $3, $4, $5 }' "$floors"
  while read -r pair _; do
    analyses+=("$(sed -n 's/^phase analysis: \([0-9.]*\) s.*/\1/p' "$work/first-$pair.txt")")
    uploads+=("$(sed -n 's/^phase data upload: \([0-9.]*\) s.*/\1/p' "$work/first-$pair.txt")")
  done <"$floors"
  awk -v a="$(bench_median $(cut -d' ' -f2 "$floors"))" -v u="$(bench_median $(cut -d' ' -f3 "$floors"))" \
      -v r="$(bench_median $(awk '$1 == "first" && $3 == "restic" { print $4 }' "$runs"))" \
      -v oa="$(bench_median "${analyses[@]}")" -v ou="$(bench_median "${uploads[@]}")" -v t="$target" 'BEGIN {
    printf "file calls alone, medians: analysis %.2f s + upload %.2f s = %.2f s, %.2f x restic (its first backup %.2f s; the target for ours at most %s)\n",
           a, u, a + u, (a + u) / r, r, t
    printf "the phases of our first backup against them (medians): analysis %.2f s (%.2f x), data upload %.2f s (%.2f x)\n",
           oa, oa / a, ou, ou / u
  }'
}

# The list the restore's file-call floor works through, made in $3/floor-restore.txt for the tree
# $1 backed up into the repository folder $2 (drive R:): for every file, its size, its path and
# the repository's file of each of its chunks. Fails when a chunk's file is not in the repository.
bench_floor_restore_list() {
  local tree=$1 repository=$2 work=$3
  (cd "$(dirname "$tree")" && python3 - "$(basename "$tree")" "$repository" "$work" <<'PY'
import glob, hashlib, os, sys
tree, repository, work = sys.argv[1], sys.argv[2], sys.argv[3]
areas = glob.glob(os.path.join(repository, "*", "DATA"))
if len(areas) != 1:
    sys.exit("bench: %d data folders in %s, one wanted" % (len(areas), repository))
area = areas[0]
windows_area = "R:\\" + os.path.relpath(area, repository).replace("/", "\\")
with open(os.path.join(work, "floor-restore.txt"), "w", encoding="utf-8") as out:
    for folder, dirs, files in os.walk(tree):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            chunks = []
            with open(path, "rb") as f:
                for piece in iter(lambda: f.read(10 << 20), b""):
                    d = hashlib.md5(piece).hexdigest().upper()
                    if not os.path.exists(os.path.join(area, d[0], d[1], d[2], d + ".zip")):
                        sys.exit("bench: the chunk %s of %s is not in %s" % (d, path, area))
                    chunks.append("%s\\%s\\%s\\%s\\%s.zip" % (windows_area, d[0], d[1], d[2], d))
            out.write("|".join([str(os.path.getsize(path)), path.replace("/", "\\")] + chunks) + "\n")
PY
  )
}

# One run of the restore's file-call floor on $1/floor-restore.txt with $2 threads (the restore's
# download threads), into a fresh folder on drive U:. Prints its seconds; fails when a call failed.
bench_floor_restore() {
  local work=$1 threads=$2 restore
  rm -rf "$work/restored/floor"
  bench_settle
  restore=$(cd "$work" && wine "$build/tools/bench/FloorBench.exe" restore floor-restore.txt 'U:\floor' "$threads" 2>&1 | tr -d '\r') ||
    { echo "floor of the restore failed: $restore" >&2; return 1; }
  rm -rf "$work/restored/floor"
  sed -n 's/.*, \([0-9.]*\) s$/\1/p' <<<"$restore"
}

# What bench_floor_restore found after each pair's restores ($1: lines "<pair> <seconds> <threads>
# <load>") beside the medians of our restores ($2, whole process) and restic's ($3).
bench_floor_restore_report() {
  local floors=$1 ours=$2 restic=$3
  echo "--- the restore's file calls alone (tools/bench/FloorBench.exe after each pair's restores, on as many"
  echo "    threads as ours: the chunk files' opens and reads, the files' creates, writes, times, renames,"
  echo "    descriptors and closes, no unpacking)"
  awk '{ printf "pair %d: %.2f s (%d threads), load %s\n", $1, $2, $3, $4 }' "$floors"
  awk -v f="$(bench_median $(cut -d' ' -f2 "$floors"))" -v o="$ours" -v r="$restic" 'BEGIN {
    printf "restore file calls alone, median: %.2f s, %.2f x restic (%.2f s); our restore (%.2f s) is %.2f x them\n",
           f, f / r, r, o, o / f
  }'
}
