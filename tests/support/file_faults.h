#pragma once
// Faults of the file system, made without special hardware, and what a test looks at afterwards.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ironquay::testing {

// The names in a folder, sorted: a failed write must leave no temporary behind.
inline std::vector<std::string> folder_entries(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The system's wording of an error number, as failure messages quote it.
inline std::string system_reason(int error) { return std::generic_category().message(error); }

// Permissions do not stop the superuser, so tests of an unwritable folder skip then.
inline bool running_as_root() { return ::geteuid() == 0; }

// A full disk without a full disk: while a FileSizeLimit lives, this process writes no file past the limit,
// and a write that would is refused with EFBIG ("File too large") instead of the signal that would end the
// process. The limit and the signal's handling are put back afterwards, since the other tests of the binary
// share the process.
class FileSizeLimit {
public:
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
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

} // namespace ironquay::testing
