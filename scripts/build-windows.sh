#!/usr/bin/env bash
# Cross-builds ironquay for Windows x86_64 on Debian 12 (or later) with MinGW-w64 (posix threads):
# StormLib and bzip2 from Debian's source packages (static, UNICODE file names), the host build, its tests and
# ironquay.exe, into build-windows/. With GODOT_CPP_DIR naming a godot-cpp checkout, also the engine library
# libironquay.windows.x86_64.dll, into build-windows-godot/. Everything is linked statically except the
# system's own DLLs. Needs what `bash scripts/install-deps.sh` installs (the cross compilers, zlib for MinGW,
# Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
toolchain=$(pwd)/cmake/toolchain-mingw-w64-x86_64.cmake
launchers=()
if command -v ccache >/dev/null 2>&1; then
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== Windows x86_64 cross-build: library, tests, ironquay.exe (build-windows)"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DIRONQUAY_STORMLIB_FROM_SOURCE=ON -DIRONQUAY_BENCH=OFF "${launchers[@]}"
cmake --build build-windows -j"$jobs"

if [ -n "${GODOT_CPP_DIR:-}" ]; then
  godot_cpp=$(cd "$GODOT_CPP_DIR" && pwd)
  echo "== Windows x86_64 engine library against $godot_cpp (build-windows-godot)"
  cmake -S . -B build-windows-godot -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DGODOT_CPP_DIR="$godot_cpp" -DIRONQUAY_TESTS=OFF "${launchers[@]}"
  cmake --build build-windows-godot -j"$jobs" --target ironquay
fi
