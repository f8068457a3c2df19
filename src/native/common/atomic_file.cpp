#include "common/atomic_file.h"

#include "common/platform_paths.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ironquay {

namespace fs = std::filesystem;

namespace {

std::string system_reason(int error) { return std::generic_category().message(error); }

// The file-system path of a UTF-8 path, in the platform's own form (common/platform_paths.h).
fs::path native(const std::string &utf8) { return fs::path(native_path(utf8)); }

// The few descriptor calls, in each platform's spelling. Each failure leaves its reason in errno.
#ifdef _WIN32
int open_exclusive(const std::string &path) {
    int fd = -1;
    _wsopen_s(&fd, native(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
              _S_IREAD | _S_IWRITE);
    return fd;
}
long long write_some(int fd, const void *data, size_t size) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return _write(fd, data, chunk);
}
int close_file(int fd) { return _close(fd); }
unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }
#else
int open_exclusive(const std::string &path) {
    // 0666 before the umask, as any other program's new file.
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
}
long long write_some(int fd, const void *data, size_t size) { return ::write(fd, data, size); }
int close_file(int fd) { return ::close(fd); }
unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }
#endif

// A name no other writer uses: this process's id and a count shared by its threads (an atomic, so writers
// on several threads never pick the same one), with the clock against a leftover of an earlier process.
std::string temporary_beside(const std::string &path) {
    static std::atomic<uint64_t> counter{0};
    const fs::path parent = native(path).parent_path();
    const uint64_t ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[64];
    std::snprintf(name, sizeof(name), ".iq-%lx-%llx-%llx.tmp", process_id(),
                  static_cast<unsigned long long>(counter.fetch_add(1)),
                  static_cast<unsigned long long>(ticks & 0xFFFFFF));
    return (parent / name).u8string();
}

// Opens a fresh temporary beside path; -1 with errno set when none can be made.
int open_temporary(const std::string &path, std::string &temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = temporary_beside(path);
        const int fd = open_exclusive(temporary);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void remove_quietly(const std::string &path) {
    std::error_code ec;
    fs::remove(native(path), ec);
}

// Renames temporary over path, replacing a file there; the reason when that fails.
bool replace(const std::string &temporary, const std::string &path, std::string &reason) {
    std::error_code ec;
    fs::rename(native(temporary), native(path), ec);
    if (!ec) return true;
    reason = ec.message();
    return false;
}

} // namespace

bool make_parent_folders(const std::string &path, std::string &reason) {
    const fs::path parent = native(path).parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (!ec && fs::is_directory(parent, ec)) return true;
    reason = ec ? ec.message() : system_reason(ENOTDIR);
    return false;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    fd_ = open_temporary(path_, temporary_);
    if (fd_ < 0) fail(system_reason(errno));
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close_file(fd_);
    if (!committed_ && !temporary_.empty()) remove_quietly(temporary_);
}

bool AtomicFile::fail(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    return false;
}

bool AtomicFile::write(const void *data, size_t size) {
    if (!ok()) return false;
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const long long written = write_some(fd_, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error would loop forever; the disk is full either way.
        if (written <= 0) return fail(system_reason(written < 0 ? errno : ENOSPC));
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool AtomicFile::commit() {
    if (!ok()) return false;
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a failed write only when the file is closed.
    if (close_file(fd) != 0) return fail(system_reason(errno));
    std::string reason;
    if (!replace(temporary_, path_, reason)) return fail(reason);
    committed_ = true;
    return true;
}

bool write_file_atomically(const std::string &path, const void *data, size_t size, std::string &reason) {
    AtomicFile file(path);
    if (file.write(data, size) && file.commit()) return true;
    reason = file.reason();
    return false;
}

bool write_file_atomically(const std::string &path, const ProduceAt &produce, std::string &reason) {
    // The name is taken by creating the file, then freed for the writer, which creates it anew.
    std::string temporary;
    const int fd = open_temporary(path, temporary);
    if (fd < 0) {
        reason = system_reason(errno);
        return false;
    }
    close_file(fd);
    remove_quietly(temporary);
    std::string why;
    if (produce(temporary, why) && replace(temporary, path, why)) return true;
    remove_quietly(temporary);
    reason = why.empty() ? std::string("the file could not be written") : why;
    return false;
}

} // namespace ironquay
