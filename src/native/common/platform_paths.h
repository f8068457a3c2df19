#pragma once
// File names in the platform's own form. The library speaks UTF-8; Windows' file functions, and StormLib built
// with UNICODE there (its TCHAR is wchar_t), take UTF-16; everywhere else the UTF-8 bytes go through as they
// are. Every file name the library hands to the system or to StormLib passes through here.
#include <functional>
#include <string>
#include <string_view>

namespace ironquay {

#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

// utf8 as the platform's file functions take it. On Windows a byte sequence that is not UTF-8 becomes U+FFFD,
// which names no file the caller meant.
NativePath native_path(std::string_view utf8);

// The platform's own text (a UTF-16 program argument on Windows) as UTF-8.
std::string utf8_from_native(const NativePath &native);

// 0 when the file named by utf8 opens for reading, else the system's error number for it (errno). Always 0
// on Windows, where the archive library's own open reports the failure harmlessly.
int open_for_reading_error(std::string_view utf8);

// Calls visit(name, is_folder) for each entry of the folder at utf8 ("." and ".." left out), names in UTF-8,
// links followed to tell a folder. False, visiting nothing, when the folder cannot be listed. The system's
// own listing, as std::filesystem's iterator builds a whole path object for every entry and takes twice as
// long over a folder of thousands.
using ListVisitor = std::function<void(std::string_view name, bool is_folder)>;
bool list_folder(std::string_view utf8, const ListVisitor &visit);

} // namespace ironquay
