/*
 * Rebuilds the argument list from the process's UTF-16 command line and sets the output streams to
 * raw bytes on Windows; elsewhere argv is copied and the streams stay as they are.
 */
#include "common/platform_console.h"

#include "common/platform_paths.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <cstdio>
#endif

namespace ironquay {

#ifdef _WIN32

std::vector<std::string> utf8_arguments(int argc, char **argv) {
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_native(wide[i]));
    // CommandLineToArgvW returns one block for pointers and strings, so one LocalFree after the
    // copies releases everything.
    LocalFree(wide);
    return args;
}

void use_utf8_byte_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

#else

std::vector<std::string> utf8_arguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }

void use_utf8_byte_streams() {}

#endif

} // namespace ironquay
