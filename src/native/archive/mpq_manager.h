#pragma once
// MPQManager: the script's way into the client's MPQ archives. It holds a set of open archives ordered
// by priority; every lookup walks that set from the highest priority down, so a patch or locale archive
// hides the same file in a base archive.
#include "common/engine.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ironquay {

// One open archive. The handle is StormLib's archive handle (kept as void * so the library's header,
// with its platform typedefs, stays out of every file that includes this one).
struct ArchiveEntry {
    void *handle = nullptr;
    godot::String path; // exactly as handed to open_archive
    int32_t priority = 0;
};

} // namespace ironquay

namespace godot {

class MPQManager : public RefCounted {
    GDCLASS(MPQManager, RefCounted)

protected:
    static void _bind_methods();

public:
    MPQManager() = default;
    ~MPQManager();

    int32_t open_client(const String &base_path, const String &locale);
    bool open_archive(const String &path, int32_t priority);
    void close();

    bool has_file(const String &internal_path) const;
    PackedByteArray read_file(const String &internal_path) const;
    bool extract_file(const String &internal_path, const String &output_path) const;
    int32_t extract_files(const String &filter, const String &output_dir) const;
    // extract_files that also reports the number of names handled so far after each one (progress displays
    // of the command line); not bound for scripts.
    int32_t extract_files_observed(const String &filter, const String &output_dir,
                                   const std::function<void(int64_t handled)> &on_file) const;
    PackedStringArray list_files(const String &filter) const;

    int32_t get_archive_count() const;
    Array get_archive_info() const;

private:
    // Sorted by ascending priority; equal priorities keep the earliest opened last, so walking from the
    // end consults it first.
    std::vector<ironquay::ArchiveEntry> archives;
};

} // namespace godot
