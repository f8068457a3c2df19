#include "common/atomic_file.h"

#include "common/leftover_temporaries.h"
#include "common/platform_paths.h"
#include "common/platform_sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_map>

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
#else
int open_exclusive(const std::string &path) {
    // 0666 before the umask, as any other program's new file.
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
}
long long write_some(int fd, const void *data, size_t size) { return ::write(fd, data, size); }
int close_file(int fd) { return ::close(fd); }
#endif

// A name no other writer uses: this process's id and a count shared by its threads (an atomic, so writers
// on several threads never pick the same one), with the clock against a leftover of an earlier process.
std::string temporary_beside(const std::string &path) {
    static std::atomic<uint64_t> counter{0};
    return (native(path).parent_path() / temporary_name(counter.fetch_add(1))).u8string();
}

// The folder holding path, UTF-8; "." for the working directory, so that every sync and listing has a folder.
std::string folder_of(const std::string &path) {
    const fs::path parent = native(path).parent_path();
    return parent.empty() ? std::string(".") : parent.u8string();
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

// The renames into folder reach the disk, and the folder is cleared of what ended writers left in it.
int settle_folder(const std::string &folder) {
    const int error = sync_folder(folder);
    remove_leftover_temporaries(folder);
    return error;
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

WriteBatch::~WriteBatch() {
    for (const Pending &file : pending_) remove_quietly(file.temporary);
}

void WriteBatch::add(std::string temporary, std::string path, uint64_t bytes) {
    pending_.push_back({std::move(temporary), std::move(path)});
    bytes_ += bytes;
}

std::vector<WriteBatch::Failure> WriteBatch::finish() {
    std::vector<Pending> pending;
    pending.swap(pending_);
    bytes_ = 0;
    std::vector<Failure> failures;
    if (pending.empty()) return failures;
    // Each folder once, in the order first met, and which of them holds each file.
    std::vector<std::string> folders;
    std::vector<size_t> folder_index(pending.size());
    {
        std::unordered_map<std::string, size_t> index_of;
        for (size_t k = 0; k < pending.size(); ++k) {
            const std::string folder = folder_of(pending[k].path);
            const auto found = index_of.emplace(folder, folders.size());
            if (found.second) folders.push_back(folder);
            folder_index[k] = found.first->second;
        }
    }
    // Data first: no rename may reach the disk before the bytes it names.
    if (const int error = sync_file_systems(folders)) {
        for (size_t k = 0; k < pending.size(); ++k) {
            remove_quietly(pending[k].temporary);
            failures.push_back({k, system_reason(error)});
        }
        return failures;
    }
    std::vector<bool> in_place(pending.size(), false), renamed_into(folders.size(), false);
    for (size_t k = 0; k < pending.size(); ++k) {
        std::string reason;
        if (replace(pending[k].temporary, pending[k].path, reason)) {
            in_place[k] = true;
            renamed_into[folder_index[k]] = true;
        } else {
            remove_quietly(pending[k].temporary);
            failures.push_back({k, reason});
        }
    }
    // Then the renames. A folder that cannot be synced fails its files: in place, but not yet safe.
    std::vector<std::string> written;
    for (size_t f = 0; f < folders.size(); ++f)
        if (renamed_into[f]) written.push_back(folders[f]);
    std::vector<int> folder_error(folders.size(), 0);
    if (syncs_whole_file_systems()) {
        const int error = sync_file_systems(written);
        for (int &e : folder_error) e = error;
    } else {
        for (size_t f = 0; f < folders.size(); ++f)
            if (renamed_into[f]) folder_error[f] = sync_folder(folders[f]);
    }
    for (size_t k = 0; k < pending.size(); ++k)
        if (in_place[k] && folder_error[folder_index[k]] != 0)
            failures.push_back({k, system_reason(folder_error[folder_index[k]])});
    for (const std::string &folder : written) remove_leftover_temporaries(folder);
    std::sort(failures.begin(), failures.end(), [](const Failure &a, const Failure &b) { return a.index < b.index; });
    return failures;
}

AtomicFile::AtomicFile(std::string path, WriteBatch *batch) : path_(std::move(path)), batch_(batch) {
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
        written_ += static_cast<uint64_t>(written);
    }
    return true;
}

bool AtomicFile::commit() {
    if (!ok()) return false;
    const int fd = fd_;
    fd_ = -1;
    // A batch that syncs its whole file system at once leaves this file's data to that.
    if (batch_ == nullptr || !syncs_whole_file_systems()) {
        if (const int error = sync_descriptor(fd)) {
            close_file(fd);
            return fail(system_reason(error));
        }
    }
    // Some file systems report a failed write only when the file is closed.
    if (close_file(fd) != 0) return fail(system_reason(errno));
    if (batch_ != nullptr) {
        batch_->add(temporary_, path_, written_);
        committed_ = true;
        return true;
    }
    std::string reason;
    if (!replace(temporary_, path_, reason)) return fail(reason);
    committed_ = true;
    if (const int error = settle_folder(folder_of(path_))) return fail(system_reason(error));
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
    if (produce(temporary, why)) {
        if (const int error = sync_named_file(temporary)) {
            why = system_reason(error);
        } else if (replace(temporary, path, why)) {
            if (const int error = settle_folder(folder_of(path))) {
                reason = system_reason(error);
                return false;
            }
            return true;
        }
    }
    remove_quietly(temporary);
    reason = why.empty() ? std::string("the file could not be written") : why;
    return false;
}

} // namespace ironquay
