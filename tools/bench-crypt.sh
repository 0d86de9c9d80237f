#!/usr/bin/env bash
# Chunk encryption under Wine (AESEncrypt and AESDecrypt, one 10 MiB chunk at a time, as the
# uploads and downloads use them) over 100 chunks of random data, against Linux's
# `openssl enc -aes-256-cbc -K ... -iv ...` (and -d) with the same key and vector over the same
# bytes, in one process each way (its start-up is not counted a hundred times). Checks the first
# chunk's ciphertext against openssl's and prints both rates and their ratios. Arguments go to
# the benchmark (default --repeat 3: the best of three runs; the openssl side also takes its best
# of three). ORVEL_BUILD names another build folder than build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEL_BUILD:-$root/build}

# Its own programs, which the whole build leaves out, with what they need (configured first on a
# fresh checkout), and the build's prefix.
"$root/tools/build.sh" "$build" CryptBench

# 100 chunks of 10,485,760 random bytes in one file. Kept between runs.
corpus=$build/bench/crypt
chunks=$corpus/chunks.bin
chunk=10485760
if [ ! -f "$corpus/.complete" ]; then
  echo "making $chunks"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  head -c $((100 * chunk)) /dev/urandom >"$chunks"
  touch "$corpus/.complete"
fi
total=$(stat -c %s "$chunks")

[ $# -eq 0 ] && set -- --repeat 3
export WINEPREFIX=$build/wine-prefix
cd "$build"
output=$("$build/wine-run.sh" tools/bench/CryptBench.exe 'T:\bench\crypt\chunks.bin' 'T:\bench\crypt\first.enc' "$@" \
  2>/dev/null | tr -d '\r')
echo "$output" | grep '^run '
key=$(echo "$output" | sed -n 's/^key: \([0-9a-f]*\)$/\1/p')
iv=$(echo "$output" | sed -n 's/^iv: \([0-9a-f]*\)$/\1/p')
wine_encrypt=$(echo "$output" | sed -n 's/^encrypt: \([0-9.]*\) MB\/s$/\1/p')
wine_decrypt=$(echo "$output" | sed -n 's/^decrypt: \([0-9.]*\) MB\/s$/\1/p')
[ -n "$key" ] && [ -n "$wine_encrypt" ] && [ -n "$wine_decrypt" ] || { echo "the benchmark failed" >&2; echo "$output" >&2; exit 1; }

# The same bytes from openssl for the first chunk.
head -c "$chunk" "$chunks" | openssl enc -aes-256-cbc -K "$key" -iv "$iv" >"$corpus/first.openssl"
if cmp -s "$corpus/first.enc" "$corpus/first.openssl"; then
  echo "first chunk:         same ciphertext as openssl enc"
else
  echo "first chunk:         ciphertext differs from openssl enc" >&2
  exit 1
fi

# Both sides read from the page cache.
cat "$chunks" >/dev/null
openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$chunks" -out "$corpus/chunks.enc"
best() { # command...: the best rate of three runs over $total bytes, in MB/s
  local best=0 start end rate
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    rate=$(awk -v b="$total" -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", b / 1e6 / (e - s)}')
    best=$(awk -v a="$best" -v b="$rate" 'BEGIN {print (b > a) ? b : a}')
  done
  echo "$best"
}
linux_encrypt=$(best openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$chunks" -out /dev/null)
linux_decrypt=$(best openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in "$corpus/chunks.enc" -out /dev/null)
rm -f "$corpus/chunks.enc"
# The cipher alone on Linux, without openssl enc's reading and writing, for reference.
speed() { # extra options...: openssl speed's rate for 10 MiB blocks, in MB/s
  openssl speed -elapsed -seconds 2 -bytes "$chunk" "$@" -evp aes-256-cbc 2>/dev/null |
    awk '/^AES-256-CBC/ {sub("k", "", $2); printf "%.1f", $2 * 1000 / 1e6}'
}
speed_encrypt=$(speed)
speed_decrypt=$(speed -decrypt)

echo "bytes:                     $total"
echo "encrypt under Wine:        $wine_encrypt MB/s"
echo "openssl enc (Linux):       $linux_encrypt MB/s"
echo "decrypt under Wine:        $wine_decrypt MB/s"
echo "openssl enc -d (Linux):    $linux_decrypt MB/s"
awk -v a="$wine_encrypt" -v b="$linux_encrypt" 'BEGIN {printf "encrypt ratio:             %.2f (target 0.80)\n", a / b}'
awk -v a="$wine_decrypt" -v b="$linux_decrypt" 'BEGIN {printf "decrypt ratio:             %.2f (target 0.80)\n", a / b}'
echo "for reference, the cipher alone (openssl speed, Linux):"
echo "  encrypt $speed_encrypt MB/s, decrypt $speed_decrypt MB/s"
awk -v a="$wine_encrypt" -v b="$speed_encrypt" -v c="$wine_decrypt" -v d="$speed_decrypt" \
  'BEGIN {printf "  ratios %.2f and %.2f\n", a / b, c / d}'
