#include "common/read_whole_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <limits>

namespace ironquay {

godot::PackedByteArray read_whole_file(const godot::String &path) {
    godot::PackedByteArray bytes;
    const godot::CharString utf8 = path.utf8();
    std::FILE *file = std::fopen(utf8.get_data(), "rb");
    if (!file) return bytes;
    // Directories, devices and pipes open on some systems; only a regular file has a size to trust.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        std::fclose(file);
        return bytes;
    }
    const int64_t size = static_cast<int64_t>(info.st_size);
    if (bytes.resize(size) != godot::OK) {
        std::fclose(file);
        return godot::PackedByteArray();
    }
    const size_t read = std::fread(bytes.ptrw(), 1, static_cast<size_t>(size), file);
    std::fclose(file);
    if (read != static_cast<size_t>(size)) return godot::PackedByteArray();
    return bytes;
}

} // namespace ironquay
