#!/usr/bin/env bash
# Prepares a Debian 12 machine to build and test the client: Debian packages, OpenSSL and minizip
# cross-built for mingw from Debian's own source packages (cached outside the checkout, keyed by
# their versions), and a private Wine prefix for the tests. Idempotent; fast when nothing changed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=${ORVEL_DEPS:-$HOME/.cache/orvel-deps}
mkdir -p "$deps"

sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libz-mingw-w64-dev
  wine wine64 xvfb xauth x11-utils xdotool imagemagick
  cmake make ninja-build perl dpkg-dev ca-certificates
  # LLVM's linker: the test build links about 160 programs, each with the whole engine
  lld
  googletest
  zip unzip python3
  # the repository test server's throw-away CA and certificates
  openssl
  locales
  fonts-liberation2 fonts-wine
  fdisk ntfs-3g dosfstools
  # the backup and restore benchmarks' reference and its peak-memory figure
  restic time
  # the deflate benchmark's second reference
  libdeflate-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Source packages need a deb-src entry; add one that mirrors the binary sources.
srclist=/etc/apt/sources.list.d/orvel-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  sudo_ tee "$srclist" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  sudo_ apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The mingw compiler driver finds another linker only under its own linker's name with the
# linker's suffix (-fuse-ld=lld runs x86_64-w64-mingw32-ld.lld); the build takes lld when it is there.
if [ -x /usr/bin/ld.lld ] && [ ! -e /usr/bin/x86_64-w64-mingw32-ld.lld ]; then
  sudo_ ln -s ld.lld /usr/bin/x86_64-w64-mingw32-ld.lld
fi

# The tests run with an en_US.UTF-8 locale (Wine then uses ANSI code page 1252).
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  sudo_ sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | sudo_ tee -a /etc/locale.gen >/dev/null
  sudo_ locale-gen >/dev/null
fi

cross=x86_64-w64-mingw32
jobs=$(nproc 2>/dev/null || echo 2)

# Debian's source versions of a package, newest first.
versions() { apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -rV | uniq; }

# Folder names of the cache hold no ":" (an epoch), which make can't take in a path.
key() { echo "${1//:/_}"; }

# A version already built in the cache, newest first; nothing is downloaded then.
built_version() {
  local ver
  for ver in $(versions "$1"); do
    [ -f "$deps/$2-$(key "$ver")-$cross/.done" ] && { echo "$ver"; return 0; }
  done
  return 1
}

# Downloads the newest source version whose files the mirror really serves (a security mirror may
# list a version it no longer holds) and unpacks it, with Debian's patches, into $2/src.
fetch_source() {
  local name=$1 out=$2 dl ver
  dl="$deps/.download-$name"
  for ver in $(versions "$name"); do
    rm -rf "$dl"; mkdir -p "$dl"; chmod 777 "$dl"
    if (cd "$dl" && apt-get source --download-only -qq "$name=$ver" >/dev/null 2>&1); then
      rm -rf "$out/src"
      dpkg-source -x "$dl"/*.dsc "$out/src" >/dev/null 2>"$out/unpack.log" || { cat "$out/unpack.log" >&2; return 1; }
      rm -rf "$dl"
      echo "$ver"; return 0
    fi
  done
  rm -rf "$dl"
  echo "setup: could not download the source package $name" >&2
  return 1
}

# OpenSSL 3, static, for mingw. The library would otherwise read "openssl.cnf" at its first use
# from the folder it was configured with, and a configuration can name modules (DLLs) to load: a
# folder of this machine's (a path without a drive, resolved on the current drive's root, where
# any signed-in Windows user may create it) would let a plain user make the elevated program load
# code. So it is built to load no configuration by itself and no module or engine at all (no-dso:
# the program needs none), and the folders it reports name the program's own folder under Program
# Files, which only administrators can write. The cache folder's name holds these choices, so a
# library built without them is never taken.
ossl_flavour=openssl-noconf
ossl_admin_dir="C:/Program Files/Orvel/Orvel Backup/ssl"
ossl_folders=(OPENSSLDIR="$ossl_admin_dir" ENGINESDIR="$ossl_admin_dir/engines"
              MODULESDIR="$ossl_admin_dir/modules")
if ! ossl_ver=$(built_version openssl $ossl_flavour); then
  work="$deps/openssl-build"; rm -rf "$work"; mkdir -p "$work"
  ossl_ver=$(fetch_source openssl "$work")
  ossl_dir="$deps/$ossl_flavour-$(key "$ossl_ver")-$cross"
  echo "setup: building OpenSSL $ossl_ver for $cross"
  rm -rf "$ossl_dir"; mkdir -p "$ossl_dir"
  (cd "$work/src" &&
     ./Configure mingw64 no-shared no-tests no-autoload-config no-dso --cross-compile-prefix=$cross- \
        --prefix="$ossl_dir/install" --libdir=lib >"$ossl_dir/configure.log" 2>&1 &&
     make -j"$jobs" "${ossl_folders[@]}" build_libs >"$ossl_dir/build.log" 2>&1 &&
     make "${ossl_folders[@]}" install_dev >"$ossl_dir/install.log" 2>&1) \
     || { echo "setup: OpenSSL build failed, see $ossl_dir/*.log" >&2; exit 1; }
  rm -rf "$work"
  touch "$ossl_dir/.done"
fi
ossl_dir="$deps/$ossl_flavour-$(key "$ossl_ver")-$cross"

# minizip (zlib's contrib/minizip), static, for mingw, against Debian's mingw zlib.
if ! zlib_ver=$(built_version zlib minizip-decrypt); then
  work="$deps/minizip-build"; rm -rf "$work"; mkdir -p "$work/obj"
  zlib_ver=$(fetch_source zlib "$work")
  mz_dir="$deps/minizip-decrypt-$(key "$zlib_ver")-$cross"
  echo "setup: building minizip $zlib_ver for $cross"
  rm -rf "$mz_dir"; mkdir -p "$mz_dir/install/include/minizip" "$mz_dir/install/lib"
  mz="$work/src/contrib/minizip"
  # unzip.c switches traditional decryption off unconditionally ("#ifndef NOUNCRYPT / #define
  # NOUNCRYPT / #endif" at its top); configuration files and chunks are encrypted, so that one
  # forced switch is taken out and the library built as it is otherwise.
  python3 - "$mz/unzip.c" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
forced = "#ifndef NOUNCRYPT\n        #define NOUNCRYPT\n#endif\n"
if forced not in text:
    sys.exit("setup: minizip's unzip.c no longer forces NOUNCRYPT as expected")
open(path, "w").write(text.replace(forced, "", 1))
PY
  for f in ioapi unzip zip iowin32; do
    $cross-gcc-posix -O2 -DUNICODE -D_UNICODE -c "$mz/$f.c" -o "$work/obj/$f.o" \
      >>"$mz_dir/build.log" 2>&1 || { echo "setup: minizip build failed, see $mz_dir/build.log" >&2; exit 1; }
  done
  $cross-ar rcs "$mz_dir/install/lib/libminizip.a" "$work"/obj/*.o
  cp "$mz"/{ioapi,unzip,zip,iowin32,crypt}.h "$mz_dir/install/include/minizip/"
  rm -rf "$work"
  touch "$mz_dir/.done"
fi
mz_dir="$deps/minizip-decrypt-$(key "$zlib_ver")-$cross"

# Where the build finds them.
cat >"$deps/paths.cmake.new" <<CM
set(ORVEL_OPENSSL_ROOT "$ossl_dir/install")
set(ORVEL_MINIZIP_ROOT "$mz_dir/install")
CM
cmp -s "$deps/paths.cmake.new" "$deps/paths.cmake" 2>/dev/null && rm "$deps/paths.cmake.new" \
  || mv "$deps/paths.cmake.new" "$deps/paths.cmake"

echo "setup: ready (OpenSSL $ossl_ver, minizip from zlib $zlib_ver)"
