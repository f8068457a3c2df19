#pragma once
// MPQManager: the script's way into the client's MPQ archives, a shell over ArchiveSet that converts
// engine values and passes the set's messages to the engine.
#include "archive/archive_set.h"
#include "common/engine.h"

#include <cstdint>

namespace godot {

class MPQManager : public RefCounted {
    GDCLASS(MPQManager, RefCounted)

protected:
    static void _bind_methods();

public:
    MPQManager() = default;

    int32_t open_client(const String &base_path, const String &locale);
    bool open_archive(const String &path, int32_t priority);
    void close();

    bool has_file(const String &internal_path) const;
    PackedByteArray read_file(const String &internal_path) const;
    bool extract_file(const String &internal_path, const String &output_path) const;
    int32_t extract_files(const String &filter, const String &output_dir) const;
    PackedStringArray list_files(const String &filter) const;

    int32_t get_archive_count() const;
    Array get_archive_info() const;

private:
    ironquay::ArchiveSet archives;
};

} // namespace godot
