#!/usr/bin/env bash
# Compares our deflate compressor with zlib's deflate at level 8 under Wine, on a text corpus
# (the machine's header files) and a binary corpus (its libraries and programs), 100 MiB each,
# gathered into build/bench. Arguments go to the benchmark (default --repeat 3: the best of three runs).
# Where Debian's libdeflate-tools is installed, libdeflate's level 8 (run natively, best of three)
# is printed beside them. The load of the machine is printed before and after: the runs share it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
size=$((100 * 1024 * 1024))

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" DeflateBench

# Concatenates the files listed on standard input (sorted, repeated if need be) into $1, cut to
# $size bytes.
gather() {
  local out=$1 list
  list=$(mktemp)
  LC_ALL=C sort >"$list"
  if [ ! -s "$list" ]; then
    echo "no files for $out" >&2
    exit 1
  fi
  : >"$out.tmp"
  while [ "$(stat -c %s "$out.tmp")" -lt "$size" ]; do
    while IFS= read -r file; do
      cat "$file" >>"$out.tmp" 2>/dev/null || true
      [ "$(stat -c %s "$out.tmp")" -ge "$size" ] && break
    done <"$list"
  done
  rm -f "$list"
  truncate -s "$size" "$out.tmp"
  mv "$out.tmp" "$out"
}

# An existing corpus of the right size is kept.
missing() { [ ! -f "$1" ] || [ "$(stat -c %s "$1")" -ne "$size" ]; }

mkdir -p "$build/bench"
text=$build/bench/text.bin
binary=$build/bench/binary.bin
if missing "$text"; then
  echo "gathering $text"
  { find /usr/include /usr/share/mingw-w64/include /usr/x86_64-w64-mingw32/include -type f -size +0 -readable \
      2>/dev/null || true; } | gather "$text"
fi
if missing "$binary"; then
  echo "gathering $binary"
  { find /usr/lib/x86_64-linux-gnu /usr/bin -type f -size +0 -readable \( -name '*.so*' -o -perm -u+x \) \
      2>/dev/null || true; } | gather "$binary"
fi

# Best of three runs unless told otherwise.
[ $# -eq 0 ] && set -- --repeat 3

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cd "$build"
result=$(mktemp)
trap 'rm -f "$result"' EXIT
"$build/wine-run.sh" tools/bench/DeflateBench.exe "$@" 'T:\bench\text.bin' 'T:\bench\binary.bin' | tee "$result"
status=${PIPESTATUS[0]}

# libdeflate's level 8 on the same corpora, with the ratio of ours to it. Its gzip wrapper (a
# 10-byte header and an 8-byte trailer) is taken off the size.
if command -v libdeflate-gzip >/dev/null; then
  for corpus in text binary; do
    file=$build/bench/$corpus.bin
    best=
    for _ in 1 2 3; do
      start=$(date +%s.%N)
      bytes=$(libdeflate-gzip -8 -c "$file" | wc -c)
      end=$(date +%s.%N)
      best=$(awk -v b="$best" -v s="$start" -v e="$end" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
    done
    awk -v name="$corpus" -v size="$size" -v bytes="$bytes" -v seconds="$best" -v corpus="$corpus.bin" '
      $0 ~ corpus ":" { mine = 1; next }
      mine && $1 == "ours" { speed = $2; ours = $4; mine = 0 }
      END {
        deflated = bytes - 18
        mbs = size / 1e6 / seconds
        printf "%s: libdeflate -8 %7.2f MB/s  %12d bytes  %6.2f%%\n", name, mbs, deflated, 100 * deflated / size
        if (speed != "")
          printf "  ours/libdeflate: speed %.3f, size %.4f (%+.2f%%)\n", speed / mbs, ours / deflated, 100 * (ours / deflated - 1)
      }' "$result"
  done
else
  echo "libdeflate-gzip not installed (Debian's libdeflate-tools): libdeflate -8 left out"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
