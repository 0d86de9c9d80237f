#!/usr/bin/env bash
# Sets up the machine, then configures and builds the program and its tests into ./build (or $1),
# and prepares the build's Wine prefix. Further arguments name the only targets to build (with
# what they need), such as OrvelBackup for the program alone. ORVEL_BUILD_JOBS sets how many
# compile at once (default: one a processor), for builds side by side on one machine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build" && build=$(cd "$build" && pwd)
shift $(( $# > 0 ? 1 : 0 ))
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done

"$root/tools/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # ORVEL_TEST_NET gives the test servers' addresses of this build a net of their own, for builds
  # whose tests run side by side on one machine.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DORVEL_TEST_NET="${ORVEL_TEST_NET:-0}" >/dev/null
fi
cmake --build "$build" -j"${ORVEL_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
"$root/tools/prefix.sh" "$build/wine-prefix" "$build"
