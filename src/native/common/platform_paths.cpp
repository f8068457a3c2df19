/*
 * Converts paths between UTF-8 and the platform's own form and lists folders, with one set of
 * definitions for Windows and one for the rest. Windows needs UTF-16 both ways; elsewhere the
 * bytes pass unchanged. Either list_folder hands its visitor UTF-8 names without "." and "..", and
 * gives false when the listing cannot be started.
 */
#include "common/platform_paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ironquay {

#ifdef _WIN32

NativePath native_path(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures. As the length is passed explicitly, no terminating NUL is
    // counted: the two bytes of "é" give a size of 1.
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

bool list_folder(std::string_view utf8, const ListVisitor &visit) {
    NativePath pattern = native_path(utf8);
    // An empty path gets no separator, since "\*" would search the root of the current drive.
    if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return false;
    // FindFirstFileExW has already filled data with the first entry, so the body runs before
    // FindNextFileW is asked for another.
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        visit(utf8_from_native(NativePath(name)), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

#else

NativePath native_path(std::string_view utf8) { return NativePath(utf8); }

std::string utf8_from_native(const NativePath &native) { return native; }

int open_for_reading_error(std::string_view utf8) {
    // A string_view need not end in a NUL, which open requires, hence the copy.
    const int fd = ::open(std::string(utf8).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

bool list_folder(std::string_view utf8, const ListVisitor &visit) {
    const std::string folder(utf8);
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // The listing does not say what a link leads to, nor does every file system say what an entry is.
            struct stat status;
            // Flags of 0 make fstatat follow links, so a link to a folder counts as a folder. A
            // broken link fails here and is passed on as not a folder.
            is_folder = ::fstatat(::dirfd(dir), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
        }
        // The name lies in the stream's entry, which the next readdir may overwrite, so a visitor
        // must copy what it keeps.
        visit(name, is_folder);
    }
    ::closedir(dir);
    return true;
}

#endif

} // namespace ironquay
