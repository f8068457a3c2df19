#!/usr/bin/env bash
# The release: builds the engine library for Linux x86_64 and Windows x86_64 from the committed HEAD and
# writes build-release/ironquay-<version>.zip, the addon as Godot's asset library installs it, then checks
# it as a user would get it (unpacked, each library loaded where it must load). Needs root.
#
#   GODOT_CPP_DIR=/path/to/godot-cpp [GODOT_API_FILE=extension_api.json] bash scripts/release.sh [--twice]
#
# Both libraries are built inside a Debian 11 root (made once with debootstrap, scripts/distribution-check.sh
# --roots-only bullseye): its C library (2.31) is the oldest the Linux library asks for, however new this
# machine is, and its MinGW-w64 builds the Windows one. StormLib, bzip2 and zlib are the versions
# cmake/source-pins.txt names, fetched and checked here, and go into both libraries. The version is the
# project's (CMakeLists.txt).
#
# Checks, all in the release log (build-release/release.log): `objdump -T` names no C library version above
# 2.31 and no shared C++ runtime; the Linux library, taken from the unpacked archive, is loaded and
# initialised in the Debian 11 root (tests/engine/load_check.cpp); the Windows one under this machine's Wine;
# the archive's files, sizes and licences are listed. --twice builds everything a second time in other
# folders and compares the libraries byte for byte. The engine check runs on the archive with
# IRONQUAY_ADDON_ARCHIVE=build-release/ironquay-<version>.zip bash scripts/engine-check.sh.
#
# The API the library is built on decides the oldest engine that loads it: GODOT_API_FILE, else the
# checkout's gdextension/extension_api.json. The archive's extension file names that version as its minimum.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
die() { echo "release: $*" >&2; exit 2; }
baseline=2.31 # the C library of Debian 11, Ubuntu 20.04's is the same

[ -n "${GODOT_CPP_DIR:-}" ] || die "set GODOT_CPP_DIR to a godot-cpp checkout"
[ -d "$GODOT_CPP_DIR/gdextension" ] || die "GODOT_CPP_DIR=$GODOT_CPP_DIR is not a godot-cpp checkout"
work=$(mkdir -p "${IRONQUAY_RELEASE_DIR:-build-release}" && cd "${IRONQUAY_RELEASE_DIR:-build-release}" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# ------------------------------------------------------------------------------------------ inside the root
# One build of both libraries from the exported source in SOURCE into OUT (its own folders, so that --twice
# shows what differs between two builds in other places).
build_libraries() { # SOURCE OUT
  local src=$1 out=$2 api=/work/release/extension_api.json
  local common=(-DCMAKE_BUILD_TYPE=Release -DGODOT_CPP_DIR=/work/godot-cpp -DGODOTCPP_CUSTOM_API_FILE="$api"
    -DIRONQUAY_TESTS=OFF -DIRONQUAY_REPRODUCIBLE=ON
    -DIRONQUAY_STORMLIB_SOURCE=/work/release/_deps/stormlib/source -DIRONQUAY_BZIP2_SOURCE=/work/release/_deps/bzip2/source
    -DIRONQUAY_ZLIB_SOURCE=/work/release/_deps/zlib/source)
  mkdir -p "$out"
  echo "== Linux x86_64 ($out/linux)"
  cmake -S "$src" -B "$out/linux" "${common[@]}" >"$out/linux.log" 2>&1 &&
    cmake --build "$out/linux" -j"$jobs" --target ironquay engine_load_check >>"$out/linux.log" 2>&1 ||
    { tail -n 30 "$out/linux.log"; return 1; }
  echo "== Windows x86_64 ($out/windows)"
  cmake -S "$src" -B "$out/windows" "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw-w64-x86_64.cmake" \
    >"$out/windows.log" 2>&1 &&
    cmake --build "$out/windows" -j"$jobs" --target ironquay engine_load_check >>"$out/windows.log" 2>&1 ||
    { tail -n 30 "$out/windows.log"; return 1; }
  grep -h -- '-- \(stormlib\|bzip2\|zlib\|Engine API\)' "$out/linux.log" | sed 's/^/  /'
}

inside() {
  gcc --version | head -n1
  cmake --version | head -n1
  echo "-- C library $(ldd --version | head -n1 | awk '{print $NF}')"
  build_libraries /work/release/source /work/release/a
  if [ "${IRONQUAY_RELEASE_TWICE:-0}" = 1 ]; then
    # The second build from a second copy of the source, in other folders.
    rm -rf /work/release/source-b
    cp -a /work/release/source /work/release/source-b
    build_libraries /work/release/source-b /work/release/b
  fi
}

# The Linux library of the unpacked archive, loaded in this root.
load_inside() { # LIBRARY
  /work/release/a/linux/engine_load_check "$1"
}

if [ "${1:-}" = --inside ]; then
  inside
  exit
fi
if [ "${1:-}" = --load-inside ]; then
  load_inside "$2"
  exit
fi

# ------------------------------------------------------------------------------------------ on this machine
twice=0
[ "${1:-}" = --twice ] && twice=1
[ "$(id -u)" -eq 0 ] || die "making and entering the Debian 11 root needs root"
for tool in git python3 objdump x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || die "needs $tool (scripts/install-deps.sh installs the MinGW tools)"
done
log=$work/release.log
exec > >(tee "$log") 2>&1

commit=$(git rev-parse HEAD)
git diff --quiet HEAD || echo "-- uncommitted changes are not released: the source is the commit $commit"
version=$(sed -n 's/^project(ironquay VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "CMakeLists.txt names no project version"
echo "== ironquay $version, commit $commit, $(date -u '+%F %T') UTC, $jobs cores"

api=${GODOT_API_FILE:-$GODOT_CPP_DIR/gdextension/extension_api.json}
[ -f "$api" ] || die "no extension API: the checkout has no gdextension/extension_api.json; set GODOT_API_FILE (godot --dump-extension-api writes one)"
api_version=$(python3 -c 'import json, sys; h = json.load(open(sys.argv[1]))["header"]; print("%d.%d" % (h["version_major"], h["version_minor"]))' "$api")

# The root, made once, its packages installed once per list.
root=$work/dist/bullseye/root
if [ ! -f "$work/dist/bullseye/root.done" ]; then
  IRONQUAY_DIST_DIR="$work/dist" bash scripts/distribution-check.sh --roots-only bullseye
  [ -f "$work/dist/bullseye/root.done" ] || die "the Debian 11 root could not be made (see $work/dist)"
fi
packages="build-essential cmake python3 binutils g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix"
packages=$(echo $packages)
cp /etc/resolv.conf "$root/etc/resolv.conf"
if [ "$(cat "$work/dist/bullseye/packages.done" 2>/dev/null)" != "$packages" ]; then
  echo "== packages in the Debian 11 root"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends $packages" >"$work/packages.log" 2>&1 ||
    { tail -n 20 "$work/packages.log"; die "installing the root's packages failed (log $work/packages.log)"; }
  echo "$packages" >"$work/dist/bullseye/packages.done"
fi

# The committed source (its own copy of this script runs in the root), the pinned packages (fetched here:
# this machine's apt knows the suite's keys) and the API file, in the folder the root sees as /work/release.
rel=$work/root-work
rm -rf "$rel/source" "$rel/source-b" "$rel/a" "$rel/b"
mkdir -p "$rel/source"
git archive "$commit" | tar -x -C "$rel/source"
cp "$api" "$rel/extension_api.json"
for pkg in stormlib bzip2 zlib; do
  bash scripts/fetch-debian-source.sh "$pkg" "$rel/_deps/$pkg" >/dev/null 2>"$rel/fetch-$pkg.log" ||
    { cat "$rel/fetch-$pkg.log"; die "the pinned $pkg could not be fetched"; }
  echo "-- $pkg $(cat "$rel/_deps/$pkg/source/.unpacked") (pinned in cmake/source-pins.txt)"
done

source scripts/root-mounts.sh
mount_in proc "$root/proc"
mount_in /dev "$root/dev"
mount_in "$(cd "$GODOT_CPP_DIR" && pwd)" "$root/work/godot-cpp" ro
mount_in "$rel" "$root/work/release"
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    GODOT_CPP_DIR=/work/godot-cpp IRONQUAY_RELEASE_DIR=/work/release IRONQUAY_RELEASE_TWICE="$twice" \
    bash /work/release/source/scripts/release.sh "$@"
}
start=$SECONDS
in_root --inside || die "the build in the Debian 11 root failed"
echo "-- built in $((SECONDS - start)) s"

linux_lib=$rel/a/linux/addons/ironquay/bin/libironquay.linux.x86_64.so
windows_lib=$rel/a/windows/addons/ironquay/bin/libironquay.windows.x86_64.dll

echo "== what the libraries ask of the system"
# The highest C library version any symbol needs, and no shared C++ runtime (godot-cpp links it statically).
highest=$(objdump -T "$linux_lib" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n1)
echo "-- Linux: C library symbols up to $highest; needs $(objdump -p "$linux_lib" | awk '/NEEDED/ {print $2}' | tr '\n' ' ')"
[ "$(printf '%s\n%s\n' "$highest" "$baseline" | sort -V | tail -n1)" = "$baseline" ] ||
  die "the Linux library needs the C library $highest, above the baseline $baseline"
! objdump -T "$linux_lib" | grep -q 'GLIBCXX_\|CXXABI_' || die "the Linux library needs a shared C++ runtime"
echo "-- Windows: needs $(x86_64-w64-mingw32-objdump -p "$windows_lib" | awk '/DLL Name/ {print $3}' | tr '\n' ' ')"

echo "== the archive"
archive=$work/ironquay-$version.zip
python3 scripts/release_archive.py --version "$version" --commit "$commit" --api-version "$api_version" \
  --commit-time "$(git show -s --format=%ct "$commit")" \
  --source "$rel/source" --deps "$rel/_deps" --godot-cpp "$GODOT_CPP_DIR" --root "$root" \
  --library "$linux_lib" --library "$windows_lib" --out "$archive"

echo "== the archive as a user gets it: unpacked, each library loaded where it must load"
unpacked=$work/unpacked
rm -rf "$unpacked" "$rel/unpacked"
python3 -m zipfile -e "$archive" "$unpacked"
cp -a "$unpacked" "$rel/unpacked"
top=$(ls "$unpacked")
in_root --load-inside "/work/release/unpacked/$top/addons/ironquay/bin/libironquay.linux.x86_64.so" |
  sed 's/^/-- Debian 11: /' || die "the Linux library did not load in Debian 11"
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || die "needs Wine (wine64) to load the Windows library"
prefix=$work/wine-prefix
mkdir -p "$prefix"
# A new prefix is set up first, so that its messages stay out of the check's.
WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= "$wine" wineboot --init >/dev/null 2>&1 || true
cp "$rel/a/windows/engine_load_check.exe" "$unpacked/$top/addons/ironquay/bin/"
status=0
(cd "$unpacked/$top/addons/ironquay/bin" && WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
  "$wine" engine_load_check.exe libironquay.windows.x86_64.dll) | tr -d '\r' | sed 's/^/-- Wine: /' || status=$?
rm -f "$unpacked/$top/addons/ironquay/bin/engine_load_check.exe"
[ "$status" = 0 ] || die "the Windows library did not load under Wine"

if [ "$twice" = 1 ]; then
  echo "== a second build of the same commit, in other folders"
  same=1
  for lib in addons/ironquay/bin/libironquay.linux.x86_64.so addons/ironquay/bin/libironquay.windows.x86_64.dll; do
    platform=linux
    [[ $lib == *.dll ]] && platform=windows
    a=$rel/a/$platform/$lib b=$rel/b/$platform/$lib
    if cmp -s "$a" "$b"; then
      echo "-- $(basename "$lib"): the same bytes ($(sha256sum <"$a" | cut -c1-16)…)"
    else
      same=0
      echo "-- $(basename "$lib"): differs at $(cmp "$a" "$b" | head -n1 | sed 's/.*: //')"
    fi
  done
  [ "$same" = 1 ] || die "two builds of one commit gave other bytes"
fi
echo "release: $archive"
