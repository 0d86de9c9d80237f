#!/usr/bin/env bash
# Times the chunk upload (OpenSSL::SendChunks into a fresh local repository, one thread and six,
# without and with a phrase) on 1 GB of mixed files made once in build/bench/upload (a third each
# of header text, programs and libraries, random bytes; files of 50 KB, 1 MB, 15 MB and 100 MB),
# against zlib's level-8 deflate over the same chunks on one thread, the upload's own reading and
# zipping without storing, and `zip -8` over the corpus. The runs compared with each other follow
# each other; the machine's processors and load are printed beside the rates.
# Then the file calls: the chunk writer's own per chunk (a counting seam), and Wine's server calls
# (each create, close, rename and the first use of a handle waits in the server's one queue) per
# chunk of a traced upload and per file of each phase of a traced first backup, both of 200 of
# the corpus's 50 KB files, in a Wine prefix of their own (build/bench/upload/count) whose
# wineserver starts anew with the trace on.
# ORVEL_BUILD names another build folder than build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" UploadBench BackupBench

corpus=$build/bench/upload/corpus
if [ ! -f "$corpus/.complete" ]; then
  echo "making $corpus"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  python3 - "$corpus" <<'PY'
import os, sys
corpus = sys.argv[1]
third = 1000 * 1000 * 1000 // 3

def stream(roots, suffixes, size_floor):
    """Bytes of the machine's files of a kind, over and over, until `third` bytes are given."""
    given = 0
    while True:
        for top in roots:
            for folder, _, names in os.walk(top):
                for name in sorted(names):
                    path = os.path.join(folder, name)
                    if suffixes and not name.endswith(suffixes):
                        continue
                    try:
                        if os.path.islink(path) or os.path.getsize(path) < size_floor:
                            continue
                        with open(path, "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    yield data
                    given += len(data)
                    if given >= third:
                        return

def kind_bytes(kind):
    if kind == "random":
        return os.urandom(third)
    roots, suffixes, floor = (["/usr/include"], (".h",), 0) if kind == "headers" else (["/usr/lib", "/usr/bin"], (), 100000)
    return b"".join(stream(roots, suffixes, floor))[:third]

for kind in ("headers", "binaries", "random"):
    data = kind_bytes(kind)
    at, n = 0, 0
    for size in (100000000, 15000000, 1000000, 50000):
        share = third // 4 if size != 50000 else len(data) - at
        end = at + share
        while at < end and at < len(data):
            take = min(size, len(data) - at)
            with open(os.path.join(corpus, "%s-%d" % (kind, n)), "wb") as f:
                f.write(data[at:at + take])
            at += take
            n += 1
PY
  touch "$corpus/.complete"
fi

repository=$build/bench/upload/repository
rm -rf "$repository"
mkdir -p "$repository"
export WINEPREFIX=$build/wine-prefix
cd "$build"
echo "logical processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/wine-run.sh" tools/bench/UploadBench.exe 'T:\bench\upload\corpus' 'T:\bench\upload\repository' 2>/dev/null |
  tr -d '\r' | tee "$build/bench/upload/result.txt"

source_bytes=$(find "$corpus" -type f ! -name .complete -printf '%s\n' | awk '{ s += $1 } END { print s }')
rm -f "$build/bench/upload/corpus.zip"
start=$(date +%s.%N)
(cd "$corpus" && zip -q -8 "$build/bench/upload/corpus.zip" -- *)
end=$(date +%s.%N)
zipped=$(stat -c %s "$build/bench/upload/corpus.zip")
awk -v b="$source_bytes" -v z="$zipped" -v s="$start" -v e="$end" \
  'BEGIN { printf "zip -8 (Linux), 1 thread: %.1f MB/s, stored/source %.3f\n", b / 1e6 / (e - s), z / b }'
rm -f "$build/bench/upload/corpus.zip"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

count=$build/bench/upload/count
rm -rf "$count/corpus" "$count/source" "$count/repository" "$count/upload-repository" "$count/run"
mkdir -p "$count/corpus" "$count/source/tree" "$count/repository" "$count/upload-repository" "$count/run"
find "$corpus" -type f -size 50000c | sort >"$count/files.txt"
while read -r file; do
  cp "$file" "$count/corpus/"
  cp "$file" "$count/source/tree/"
done < <(head -n 200 "$count/files.txt")
touch "$count/run/Options.cfg"
counted=$(find "$count/corpus" -type f | wc -l)
"$root/tools/prefix.sh" "$count/prefix" "$build"
ln -sfn "$count/source" "$count/prefix/dosdevices/s:"
ln -sfn "$count/repository" "$count/prefix/dosdevices/r:"
traced() {
  local trace=$1
  shift
  WINEPREFIX=$count/prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$count/prefix WINEDEBUG=+server "$@" 2>"$trace" | tr -d '\r' | sed '/^Failed LookupPrivilegeValue$/d'
  WINEPREFIX=$count/prefix wineserver -k 2>/dev/null || true
}
echo "file calls, $counted files of 50 KB:"
traced "$count/upload.trace" wine "$build/tools/bench/UploadBench.exe" --count 'T:\bench\upload\count\corpus' \
  'T:\bench\upload\count\upload-repository' | grep -E '^(counted upload|chunk writer)' | sed 's/^/  /'
python3 "$root/tools/bench/server-calls.py" "$count/upload.trace" "$counted" chunk
echo "  first backup:"
(cd "$count/run" && traced "$count/backup.trace" wine "$build/tools/bench/BackupBench.exe" --count 'S:\' 'R:\' |
  grep -E '^(outcome|scanned)' | sed 's/^/    /')
python3 "$root/tools/bench/server-calls.py" "$count/backup.trace" "$counted" "source file" | sed 's/^/  /'
rm -f "$count/upload.trace" "$count/backup.trace"
