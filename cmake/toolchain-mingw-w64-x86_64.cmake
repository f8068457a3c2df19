# Cross-building for 64-bit Windows on Debian with MinGW-w64's posix thread model (g++-mingw-w64-x86-64-posix,
# gcc-mingw-w64-x86-64-posix): the library uses std::thread and std::shared_mutex, which the win32 model lacks.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake ... (scripts/build-windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(IRONQUAY_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${IRONQUAY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IRONQUAY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${IRONQUAY_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW root only, never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${IRONQUAY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread linked in, so no libstdc++-6.dll, libgcc_s_seh-1.dll or
# libwinpthread-1.dll has to sit beside the program or the library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine on the build machine (ctest, test discovery).
find_program(IRONQUAY_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(IRONQUAY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IRONQUAY_WINE})
endif()
