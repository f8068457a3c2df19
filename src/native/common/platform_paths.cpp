/*
 * Converts file names between UTF-8 and the platform's form, and probes whether a file opens for
 * reading. On Windows each conversion calls the system twice, first for the length and then to
 * fill a string of exactly that size; elsewhere the bytes are copied unchanged.
 */
#include "common/platform_paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ironquay {

#ifdef _WIN32

NativePath native_path(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The length is passed explicitly, so the view needs no terminator and the returned size
    // counts none.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    NativePath out(static_cast<size_t>(size), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string utf8_from_native(const NativePath &native) {
    if (native.empty()) return {};
    const int wide = static_cast<int>(native.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, native.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, native.data(), wide, out.data(), size, nullptr, nullptr);
    return out;
}

int open_for_reading_error(std::string_view) { return 0; }

#else

NativePath native_path(std::string_view utf8) { return NativePath(utf8); }

std::string utf8_from_native(const NativePath &native) { return native; }

int open_for_reading_error(std::string_view utf8) {
    // A string_view need not end in a NUL, which open requires, hence the temporary string.
    const int fd = ::open(std::string(utf8).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

#endif

} // namespace ironquay
