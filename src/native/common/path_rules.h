#pragma once
// Names that come out of game files or archives and are turned into file-system paths beneath a folder.
#include <string>
#include <string_view>

namespace ironquay {

// True when name (UTF-8, or one byte a character), taken relative to a folder, stays inside it: not
// empty, not rooted ('/' or '\'), no drive (any one character then ':', as Windows reads it) and no ".."
// level, with either separator.
bool stays_inside(std::string_view name);

// Why Windows cannot hold name (a path relative to a folder, '/' or '\' between levels) as a file, or empty
// when it can: a level that ends in a dot or a space (Windows drops them, so the file would land under
// another name), a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, any case, with any
// extension), or a character Windows refuses in names (< > : " | ? * and control characters). The same answer
// on every platform, so it can be checked anywhere.
std::string_view windows_name_problem(std::string_view name);

// The key under which the archives' lookup takes names for one file: ASCII letter case and '/' against '\'
// aside ("world/Foo.blp" and "WORLD\FOO.BLP" share it).
std::string archive_lookup_key(std::string_view name);

// Whether this platform's file names follow Windows' rules, so that extraction refuses what
// windows_name_problem names.
#ifdef _WIN32
inline constexpr bool kPlatformHasWindowsNames = true;
#else
inline constexpr bool kPlatformHasWindowsNames = false;
#endif

} // namespace ironquay
