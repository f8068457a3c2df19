#include "common/read_whole_file.h"

#include "common/platform_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ironquay {

namespace {

// Packed arrays are sized with a signed 32-bit count.
constexpr uint64_t kMaxFileSize = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

} // namespace

#ifndef _WIN32

godot::PackedByteArray read_whole_file(const godot::String &path) {
    godot::PackedByteArray bytes;
    const godot::CharString utf8 = path.utf8();
    // Opened without blocking, so a FIFO or device path cannot stall the call before it is refused.
    const int fd = ::open(utf8.get_data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > kMaxFileSize || bytes.resize(info.st_size) != godot::OK) {
        ::close(fd);
        return godot::PackedByteArray();
    }
    uint8_t *out = bytes.ptrw();
    const size_t size = static_cast<size_t>(info.st_size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // A short read (the file shrank, an I/O error) is "cannot read", not a zero-filled tail.
    if (done != size) return godot::PackedByteArray();
    return bytes;
}

#else

godot::PackedByteArray read_whole_file(const godot::String &path) {
    godot::PackedByteArray bytes;
    const godot::CharString utf8 = path.utf8();
    std::FILE *file = _wfopen(native_path(utf8.get_data()).c_str(), L"rb");
    if (!file) return bytes;
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > kMaxFileSize || bytes.resize(info.st_size) != godot::OK) {
        std::fclose(file);
        return godot::PackedByteArray();
    }
    const size_t size = static_cast<size_t>(info.st_size);
    const size_t done = std::fread(bytes.ptrw(), 1, size, file);
    std::fclose(file);
    if (done != size) return godot::PackedByteArray();
    return bytes;
}

#endif

} // namespace ironquay
