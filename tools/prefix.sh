#!/usr/bin/env bash
# Makes the build's private Wine prefix (never the user's own): no Z: drive (it maps the Linux root
# and would be offered for backup), the build tree as drive T: so the test programs and their
# working folders have Windows paths, and fonts that render for the user interface.
set -euo pipefail
prefix=$1
build=$(cd "$2" && pwd)

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
stamp="$prefix/.orvel-prefix"
wine_version=$(wine --version 2>/dev/null || echo unknown)

if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wine_version" ]; then
  echo "prefix: creating $prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
  for font in "Arial" "Arial Black" "Tahoma" "Segoe UI" "Microsoft Sans Serif"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ /d "Liberation Sans" /f >/dev/null 2>&1
  done
  wineserver -w
  [ -d "$prefix/drive_c/windows" ] || { echo "prefix: wineboot failed for $prefix" >&2; exit 1; }
  echo "$wine_version" >"$stamp"
fi

rm -f "$prefix/dosdevices/z:"
ln -sfn "$build" "$prefix/dosdevices/t:"
