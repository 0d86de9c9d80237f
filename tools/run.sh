#!/usr/bin/env bash
# Sets up, builds and starts the program under Wine, in build/run as its working folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build

# The program alone (and what it links): the tests are built by tools/test.sh.
"$root/tools/build.sh" "$build" OrvelBackup
if [ -z "${DISPLAY:-}" ]; then
  source "$root/tools/xvfb.sh"
  trap orvel_stop_xvfb EXIT
fi
source "$root/tools/window-manager.sh"
orvel_program_windows "$build/wine-run.sh"
mkdir -p "$build/run"
cd "$build/run"
status=0
"$build/wine-run.sh" "$build/OrvelBackup.exe" "$@" || status=$?
echo "run: the program ended with exit code $status; its log is $build/run/OrvelLast.log"
exit $status
