#!/usr/bin/env bash
# Installs what building and testing ironquay needs on Debian 12, only what is missing. Idempotent.
# --without-validator leaves out node, npm and the glTF validator, which only the tests use; --without-windows
# the MinGW-w64 cross compilers, zlib for them and Wine, which only the Windows build and its tests use.
set -euo pipefail
cd "$(dirname "$0")/.."
with_validator=1
with_windows=1
for arg in "$@"; do
  case "$arg" in
    --without-validator) with_validator=0 ;;
    --without-windows) with_windows=0 ;;
    --with-windows) with_windows=1 ;; # the default; kept for older instructions
    *) echo "usage: install-deps.sh [--without-validator] [--without-windows]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake pkg-config git
  libstorm-dev            # the MPQ archive library
  dpkg-dev debian-archive-keyring  # self-contained builds: StormLib and bzip2 from Debian's source packages
  gnupg                   # the source fetch's test signs a local mirror with a key of its own
  python3                 # godot-cpp's binding generator (engine build)
  libbz2-dev              # bzip2, to check an archive's bzip2 sectors before the archive library reads them
  zlib1g-dev              # zlib, to see what an archive's zlib sectors pass on before the archive library reads them
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev      # the runner's JSON
  libcli11-dev            # command-line parsing
  libstb-dev              # PNG output of the image commands (stb_image_write), and PNG reading in the tests
  libtinygltf-dev         # glTF output of `ironquay gltf`
  libexpat1-dev           # XML, for the test that keeps the class reference (doc_classes/) in step with the classes
  libmd-dev               # MD5, for the real-file tests to compare archived files with their published checksums
  clang libclang-rt-dev   # libFuzzer targets
)
# The Windows x86_64 cross-build (scripts/build-windows.sh) and Wine to run its tests.
if [ "$with_windows" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)
fi
# The glTF validator the tests run needs node and npm; a machine that already has them (from any source)
# keeps its own.
if [ "$with_validator" = 1 ]; then
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
  packages+=(ca-certificates)   # npm fetches the validator over https; a minimal system lacks the roots
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Khronos glTF validator, at the version the lockfile pins.
validator=tools/gltf-validate
if [ "$with_validator" = 1 ] && { [ ! -f "$validator/node_modules/gltf-validator/package.json" ] ||
   [ "$validator/package-lock.json" -nt "$validator/node_modules/gltf-validator/package.json" ]; }; then
  (cd "$validator" && npm ci --no-audit --no-fund --loglevel=error)
fi
