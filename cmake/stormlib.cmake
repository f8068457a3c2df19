# The archive library and the codecs the archive code reads with, as three targets the rest of the build links:
# stormlib, iq_zlib, iq_bzip2.
#
# IRONQUAY_STORMLIB_FROM_SOURCE OFF: the system's StormLib, zlib and bzip2 (what Debian packaging uses).
# IRONQUAY_STORMLIB_FROM_SOURCE ON: a self-contained build. StormLib, bzip2 and zlib are built here, static and
# position independent, with the current toolchain (so a cross-build, Windows too, gets them), from Debian's
# own source packages at the versions cmake/source-pins.txt names, fetched by scripts/fetch-debian-source.sh
# into the build folder. The codecs come from their own packages rather than the copies StormLib's carries,
# which predate the fixes of their decoders (bzip2's overflows, zlib's inflate), the code that reads an
# archive's untrusted sectors.

set(iq_storm_default OFF)
if(GODOT_CPP_DIR)
  set(iq_storm_default ON)
endif()
option(IRONQUAY_STORMLIB_FROM_SOURCE
  "Link StormLib, zlib and bzip2 statically, built from Debian's source packages (default for the engine build)"
  ${iq_storm_default})

if(NOT IRONQUAY_STORMLIB_FROM_SOURCE)
  find_library(STORM_LIBRARY NAMES storm REQUIRED)
  find_path(STORM_INCLUDE_DIR NAMES StormLib.h REQUIRED)
  add_library(stormlib INTERFACE)
  target_link_libraries(stormlib INTERFACE ${STORM_LIBRARY})
  target_include_directories(stormlib SYSTEM INTERFACE ${STORM_INCLUDE_DIR})
  find_package(BZip2 REQUIRED)
  find_package(ZLIB REQUIRED)
  add_library(iq_bzip2 INTERFACE)
  target_link_libraries(iq_bzip2 INTERFACE BZip2::BZip2)
  add_library(iq_zlib INTERFACE)
  target_link_libraries(iq_zlib INTERFACE ZLIB::ZLIB)
else()
  # Unpacked source packages: fetched once per build folder, or given (an unpacked `apt-get source`).
  set(IRONQUAY_STORMLIB_SOURCE "" CACHE PATH "An unpacked StormLib source package (empty: fetch it)")
  set(IRONQUAY_BZIP2_SOURCE "" CACHE PATH "An unpacked bzip2 source package (empty: fetch it)")
  set(IRONQUAY_ZLIB_SOURCE "" CACHE PATH "An unpacked zlib source package (empty: fetch it)")
  # The versions are those of cmake/source-pins.txt; a change there fetches again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/source-pins.txt)
  foreach(iq_pkg IN ITEMS stormlib bzip2 zlib)
    string(TOUPPER ${iq_pkg} iq_PKG)
    set(iq_fetched ${CMAKE_BINARY_DIR}/_deps/${iq_pkg}/source)
    # A package fetched here is asked for again on every configure: it returns at once when the pinned
    # version is already unpacked.
    if(NOT IRONQUAY_${iq_PKG}_SOURCE OR IRONQUAY_${iq_PKG}_SOURCE STREQUAL iq_fetched)
      execute_process(
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/fetch-debian-source.sh ${iq_pkg}
                ${CMAKE_BINARY_DIR}/_deps/${iq_pkg}
        OUTPUT_VARIABLE iq_unpacked OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_VARIABLE iq_fetch_log RESULT_VARIABLE iq_fetch_result)
      if(NOT iq_fetch_result EQUAL 0)
        message(FATAL_ERROR "Could not fetch the source package ${iq_pkg}:\n${iq_fetch_log}")
      endif()
      set(IRONQUAY_${iq_PKG}_SOURCE ${iq_unpacked} CACHE PATH "An unpacked ${iq_pkg} source package" FORCE)
    endif()
    if(EXISTS ${IRONQUAY_${iq_PKG}_SOURCE}/.unpacked)
      file(STRINGS ${IRONQUAY_${iq_PKG}_SOURCE}/.unpacked iq_version LIMIT_COUNT 1)
      message(STATUS "${iq_pkg} ${iq_version}, pinned (${IRONQUAY_${iq_PKG}_SOURCE})")
    else()
      message(STATUS "${iq_pkg} as given, unpinned (${IRONQUAY_${iq_PKG}_SOURCE})")
    endif()
  endforeach()
  set(iq_storm_src ${IRONQUAY_STORMLIB_SOURCE})
  set(iq_bz_src ${IRONQUAY_BZIP2_SOURCE})
  set(iq_z_src ${IRONQUAY_ZLIB_SOURCE})

  add_library(iq_bzip2 STATIC
    ${iq_bz_src}/blocksort.c ${iq_bz_src}/bzlib.c ${iq_bz_src}/compress.c ${iq_bz_src}/crctable.c
    ${iq_bz_src}/decompress.c ${iq_bz_src}/huffman.c ${iq_bz_src}/randtable.c)
  target_include_directories(iq_bzip2 SYSTEM PUBLIC ${iq_bz_src})
  target_compile_options(iq_bzip2 PRIVATE -w)
  if(WIN32)
    # Without it bzlib.h declares its functions as pointers filled from a DLL.
    target_compile_definitions(iq_bzip2 PUBLIC BZ_EXPORT)
  endif()

  # The stream code only: the gz* file functions are used by nobody here, and need the platform's file
  # headers configured.
  set(iq_zlib_sources)
  foreach(iq_file IN ITEMS adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
    list(APPEND iq_zlib_sources ${iq_z_src}/${iq_file}.c)
  endforeach()
  add_library(iq_zlib STATIC ${iq_zlib_sources})
  target_include_directories(iq_zlib SYSTEM PUBLIC ${iq_z_src})
  target_compile_options(iq_zlib PRIVATE -w)

  # StormLib's own source lists (its library, and the crypto and big-number code it verifies signatures with),
  # read from its CMakeLists so that a newer release's files come along.
  file(READ ${iq_storm_src}/CMakeLists.txt iq_storm_cmake)
  set(iq_storm_sources)
  foreach(iq_list IN ITEMS SRC_FILES TOMCRYPT_FILES TOMMATH_FILES)
    if(NOT iq_storm_cmake MATCHES "set\\(${iq_list}([^)]*)\\)")
      message(FATAL_ERROR "StormLib's CMakeLists.txt no longer lists ${iq_list}")
    endif()
    string(REGEX MATCHALL "src/[^ \t\r\n]+" iq_files "${CMAKE_MATCH_1}")
    list(TRANSFORM iq_files PREPEND ${iq_storm_src}/)
    list(APPEND iq_storm_sources ${iq_files})
  endforeach()
  add_library(iq_stormlib STATIC ${iq_storm_sources})
  target_compile_definitions(iq_stormlib PRIVATE _7ZIP_ST BZ_STRICT_ANSI __SYS_ZLIB __SYS_BZLIB)
  target_compile_options(iq_stormlib PRIVATE -w)
  target_link_libraries(iq_stormlib PUBLIC iq_zlib iq_bzip2)
  if(WIN32)
    # UTF-16 file names (TCHAR is wchar_t) for the library and its callers alike; its HTTP streams use WinINet.
    target_compile_definitions(iq_stormlib PUBLIC UNICODE _UNICODE)
    target_link_libraries(iq_stormlib PUBLIC wininet)
  endif()
  set(STORM_INCLUDE_DIR ${iq_storm_src}/src)
  add_library(stormlib INTERFACE)
  target_link_libraries(stormlib INTERFACE iq_stormlib)
  target_include_directories(stormlib SYSTEM INTERFACE ${STORM_INCLUDE_DIR})
endif()

# Newer releases of the archive library renamed their error getter (archive/storm_error.h). Compiled only:
# the declaration is what decides, and the library may not be built yet.
include(CheckCXXSymbolExists)
# Asked again at every configure: a build folder moved from the system's library to the pinned source (the
# demo command, then the test command) must not keep the other library's answer.
unset(IRONQUAY_STORM_DECLARES_SERR_GET_LAST_ERROR CACHE)
set(CMAKE_REQUIRED_INCLUDES ${STORM_INCLUDE_DIR})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_symbol_exists(SErrGetLastError StormLib.h IRONQUAY_STORM_DECLARES_SERR_GET_LAST_ERROR)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
unset(CMAKE_REQUIRED_INCLUDES)
target_compile_definitions(stormlib INTERFACE
  IRONQUAY_STORM_HAS_SERR_GET_LAST_ERROR=$<BOOL:${IRONQUAY_STORM_DECLARES_SERR_GET_LAST_ERROR}>)
