# The host build's dependencies when cross-building for Windows with MinGW-w64 on Debian
# (cmake/toolchain-mingw-w64-x86_64.cmake): Debian packages MinGW builds of zlib only, so
# - the header-only libraries (nlohmann-json, CLI11, tinygltf, stb) come from Debian's include folders, each
#   through a folder of links in the build folder that holds that library alone (adding /usr/include itself
#   would put the build machine's C library in front of MinGW's);
# - tinygltf's implementation is compiled here, with stb's image reader and writer;
# - GoogleTest is built from its sources in /usr/src/googletest (libgtest-dev) with the cross compiler.
set(iq_debian_headers ${CMAKE_BINARY_DIR}/debian-headers)
set(iq_header_links
  nlohmann=/usr/include/nlohmann CLI=/usr/include/CLI tiny_gltf.h=/usr/include/tiny_gltf.h
  stb_image.h=/usr/include/stb/stb_image.h stb_image_write.h=/usr/include/stb/stb_image_write.h)
file(MAKE_DIRECTORY ${iq_debian_headers})
foreach(iq_link IN LISTS iq_header_links)
  string(REPLACE "=" ";" iq_pair ${iq_link})
  list(GET iq_pair 0 iq_name)
  list(GET iq_pair 1 iq_target)
  if(NOT EXISTS ${iq_target})
    message(FATAL_ERROR "${iq_target} is missing (scripts/install-deps.sh installs it)")
  endif()
  file(CREATE_LINK ${iq_target} ${iq_debian_headers}/${iq_name} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${iq_debian_headers})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${iq_debian_headers})
add_library(iq_stb INTERFACE)
target_include_directories(iq_stb SYSTEM INTERFACE ${iq_debian_headers})

file(WRITE ${CMAKE_BINARY_DIR}/tinygltf_implementation.cpp
  "#define TINYGLTF_IMPLEMENTATION\n#define STB_IMAGE_IMPLEMENTATION\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n"
  "#include <tiny_gltf.h>\n")
add_library(iq_tinygltf STATIC ${CMAKE_BINARY_DIR}/tinygltf_implementation.cpp)
target_include_directories(iq_tinygltf SYSTEM PUBLIC ${iq_debian_headers})
target_compile_options(iq_tinygltf PRIVATE -w)
add_library(TinyGLTF::TinyGLTF ALIAS iq_tinygltf)

if(IRONQUAY_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  if(NOT TARGET GTest::gtest) # GoogleTest 1.11 and later name them so themselves
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
