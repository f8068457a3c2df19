#pragma once
// Faults of the file system, made without special hardware, what a test looks at afterwards, and where
// platforms' file systems differ. The fault stand-ins are POSIX ones; where a platform has none, the test
// skips saying why (the *_unavailable_here reasons below).
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace ironquay::testing {

// The names in a folder, sorted: a failed write must leave no temporary behind.
inline std::vector<std::string> folder_entries(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// The system's wording of an error number, as failure messages quote it.
inline std::string system_reason(int error) { return std::generic_category().message(error); }

// A process id no running process has: above every id a POSIX system hands out, and odd, which Windows' never are.
constexpr unsigned long kGoneProcessId = 0x7ffffff1;

// A temporary as a writer with this tag and process id names it (common/leftover_temporaries.h) and leaves it
// when it is killed before its rename, last changed age ago.
inline std::string leave_temporary(const std::filesystem::path &folder, uint32_t tag, unsigned long pid,
                                   std::chrono::hours age = std::chrono::hours(0)) {
    char name[96];
    std::snprintf(name, sizeof(name), ".iq-%08lx-%lx-0-0.tmp", static_cast<unsigned long>(tag), pid);
    const std::filesystem::path path = folder / name;
    std::ofstream(path, std::ios::binary) << "half a file";
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    return name;
}

// Why a full disk cannot be stood in for here (FileSizeLimit below), or nullptr when it can.
inline const char *full_disk_unavailable_here() {
#ifdef _WIN32
    return "Windows has no per-process file-size limit to stand in for a full disk";
#else
    return nullptr;
#endif
}

// Why a folder cannot be made unwritable to this process here, or nullptr when removing its write
// permission bits does it.
inline const char *unwritable_folder_unavailable_here() {
#ifdef _WIN32
    // A folder's read-only attribute does not stop files being created in it; only an access-control list
    // would, and Wine, which runs these tests, does not enforce those.
    return "a folder's read-only attribute does not stop writes on Windows";
#else
    // Permissions do not stop the superuser.
    return ::geteuid() == 0 ? "permissions do not stop the superuser this runs as" : nullptr;
#endif
}

// Why names that differ only in letter case cannot be two files here, or nullptr when they can.
inline const char *letter_case_unavailable_here() {
#ifdef _WIN32
    return "Windows' file names ignore letter case, so names in another case are the same file";
#else
    return nullptr;
#endif
}

// How many of the files beneath folder this process holds open. On POSIX its descriptors are looked up; on
// Windows a file held open refuses a handle that shares nothing (which Wine, too, enforces).
inline size_t files_held_open_beneath(const std::filesystem::path &folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::canonical(entry.path()));
#ifdef _WIN32
    size_t held = 0;
    for (const fs::path &file : files) {
        const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
            ++held;
        }
    }
    return held;
#else
    std::vector<fs::path> held;
    for (const auto &descriptor : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(descriptor.path(), ec);
        if (!ec && std::find(files.begin(), files.end(), target) != files.end() &&
            std::find(held.begin(), held.end(), target) == held.end())
            held.push_back(target);
    }
    return held.size();
#endif
}

// A full disk without a full disk: while a FileSizeLimit lives, this process writes no file past the limit,
// and a write that would is refused with EFBIG ("File too large") instead of the signal that would end the
// process. The limit and the signal's handling are put back afterwards, since the other tests of the binary
// share the process. Where full_disk_unavailable_here() gives a reason, a test must skip before making one.
class FileSizeLimit {
public:
#ifdef _WIN32
    explicit FileSizeLimit(unsigned long long) {
        ADD_FAILURE() << "no full-disk stand-in here; skip first: " << full_disk_unavailable_here();
    }
#else
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
#endif
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

#ifndef _WIN32
private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
#endif
};

} // namespace ironquay::testing
