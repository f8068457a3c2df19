/*
 * Flushes written files to disk and tells whether another process still runs, once through Windows
 * calls and once through POSIX ones. sync_descriptor does the actual flush of a file; the calls
 * that take a path open it, hand the descriptor over and close it again, keeping the flush's
 * error. On Linux a batch can instead be flushed by file system, one syncfs for each device.
 * process_space_tag hashes the names that say where a process id is meaningful, so that
 * process_is_gone is asked only about comparable ids.
 */
#include "common/platform_sync.h"

#include "common/platform_paths.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#endif

namespace ironquay {

namespace {

// FNV-1a: a short, stable tag; nothing depends on it being hard to collide.
uint32_t hash_of(const std::string &text) {
    uint32_t hash = 2166136261u;
    for (const unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

} // namespace

#ifdef _WIN32

int sync_descriptor(int fd) { return _commit(fd) == 0 ? 0 : errno; }

int sync_named_file(const std::string &path) {
    // FlushFileBuffers needs a handle that may write.
    int fd = -1;
    if (_wsopen_s(&fd, native_path(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0)
        return errno;
    const int error = sync_descriptor(fd);
    _close(fd);
    return error;
}

bool syncs_whole_file_systems() { return false; }

int sync_file_systems(const std::vector<std::string> &) { return 0; }

int sync_folder(const std::string &) { return 0; }

unsigned long current_process_id() { return static_cast<unsigned long>(_getpid()); }

bool process_is_gone(unsigned long pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    // An ended process can still be opened while someone holds a handle to it, so opening proves
    // nothing. The zero timeout only asks whether it has ended and never waits.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

uint32_t process_space_tag() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof(name);
    if (!GetComputerNameA(name, &size)) size = 0;
    return hash_of(std::string(name, size));
}

#else

int sync_descriptor(int fd) {
    // A signal can interrupt fsync before it finishes; that is no failure, so the call is
    // repeated.
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

namespace {

// 0 or errno; a descriptor that only reads may still be synced.
int sync_opened(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = sync_descriptor(fd);
    ::close(fd);
    return error;
}

} // namespace

int sync_named_file(const std::string &path) { return sync_opened(path, 0); }

#ifdef __linux__
bool syncs_whole_file_systems() { return true; }

int sync_file_systems(const std::vector<std::string> &folders) {
    std::vector<dev_t> synced;
    for (const std::string &folder : folders) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return errno;
        // Folders on a device already flushed are skipped: three folders on two devices cost two
        // syncfs calls. The first error ends the loop, leaving later devices unflushed.
        if (std::find(synced.begin(), synced.end(), info.st_dev) != synced.end()) continue;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        const int error = ::syncfs(fd) == 0 ? 0 : errno;
        ::close(fd);
        if (error != 0) return error;
        synced.push_back(info.st_dev);
    }
    return 0;
}
#else
bool syncs_whole_file_systems() { return false; }

int sync_file_systems(const std::vector<std::string> &) { return 0; }
#endif

int sync_folder(const std::string &folder) { return sync_opened(folder, O_DIRECTORY); }

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_is_gone(unsigned long pid) {
    // kill takes 0 as the caller's own process group, and a larger value could turn negative in
    // pid_t and also name a group. Such ids count as running.
    if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

uint32_t process_space_tag() {
    char host[256] = {};
    // The last byte stays zero, since a truncated host name may come back without a terminator.
    if (::gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
    std::string identity = host;
#ifdef __linux__
    // Containers on one host may share a host name but never a process-id namespace.
    char space[64] = {};
    const ssize_t size = ::readlink("/proc/self/ns/pid", space, sizeof(space) - 1);
    if (size > 0) identity.append("/").append(space, static_cast<size_t>(size));
#endif
    return hash_of(identity);
}

#endif

} // namespace ironquay
