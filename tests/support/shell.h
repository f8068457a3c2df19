#pragma once
// Running command lines from a test the same way on every platform: POSIX sh with its quoting and /dev/null,
// or on Windows cmd.exe with double quotes, NUL and a UTF-16 command line, so that non-ASCII paths reach the
// program intact. Paths go in as UTF-8.
#include "common/platform_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace ironquay::testing {

// A path or argument as one word of a command line.
inline std::string shell_word(const std::string &utf8) {
#ifdef _WIN32
    return "\"" + utf8 + "\"";
#else
    std::string quoted = "'";
    for (char c : utf8) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}
inline std::string shell_word(const std::filesystem::path &p) { return shell_word(p.u8string()); }
inline std::string shell_word(const char *utf8) { return shell_word(std::string(utf8)); }

// Where output that nobody reads goes, and where input comes from when there is none.
inline const char *null_device() {
#ifdef _WIN32
    return "NUL";
#else
    return "/dev/null";
#endif
}

// A program built by this build, as a command-line word (on Windows an absolute path with a drive).
inline std::string program_word(const char *built_path) {
#ifdef _WIN32
    return shell_word(std::filesystem::absolute(std::filesystem::u8path(built_path)).make_preferred());
#else
    return shell_word(built_path);
#endif
}

// Runs a command line; its exit code, or -1 when it did not exit normally.
inline int run_command_line(const std::string &utf8) {
#ifdef _WIN32
    // cmd.exe /c takes off one pair of quotes around the whole line when it starts with one.
    std::fflush(nullptr);
    const std::wstring line = native_path("\"" + utf8 + "\"");
    const int code = _wsystem(line.c_str());
    // -1: the command processor did not start at all (Wine, now and then, on a loaded machine); a program
    // that ran and failed gives its own code, so starting it once more hides nothing of ours.
    return code != -1 ? code : _wsystem(line.c_str());
#else
    const int status = std::system(utf8.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Runs a command line with its standard output read back; the exit code as above.
inline int run_piped(const std::string &utf8, std::string &out) {
#ifdef _WIN32
    const std::wstring line = native_path("\"" + utf8 + "\"");
    std::FILE *pipe = _wpopen(line.c_str(), L"rb");
    if (!pipe) pipe = _wpopen(line.c_str(), L"rb"); // as above: the command processor did not start
#else
    std::FILE *pipe = popen(utf8.c_str(), "r");
#endif
    if (!pipe) return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
#ifdef _WIN32
    return _pclose(pipe);
#else
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

} // namespace ironquay::testing
