#pragma once
// A set of open MPQ archives ordered by priority. Every lookup walks the set from the highest priority
// down, so a patch or locale archive hides the same file in a base archive. Paths and stored names are
// UTF-8; what a call has to report comes back in its Messages, in order, for the caller to pass on.
#include "common/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ironquay {

// One open archive. The handle is StormLib's archive handle (kept as void * so the library's header,
// with its platform typedefs, stays out of every file that includes this one).
struct ArchiveEntry {
    void *handle = nullptr;
    std::string path; // exactly as handed to open_archive
    int32_t priority = 0;
};

// What get_archive_info shows of one archive.
struct ArchiveInfo {
    std::string path;
    int32_t priority = 0;
    uint32_t file_count = 0; // as the archive's tables count them, its (listfile) included
};

// Given a file's size in bytes (never 0), returns where its bytes go, or nullptr when the caller cannot
// hold that many.
using ReadDestination = std::function<uint8_t *(size_t size)>;

// Told, after each name a multi-file extraction has handled (written or not), how many it has handled.
using ExtractObserver = std::function<void(int64_t handled)>;

class ArchiveSet {
public:
    ArchiveSet() = default;
    ~ArchiveSet();
    ArchiveSet(const ArchiveSet &) = delete;
    ArchiveSet &operator=(const ArchiveSet &) = delete;

    // Empties the set, then opens the client's archives found beneath <base_path>/Data/ at their fixed
    // priorities. Returns how many opened.
    int32_t open_client(const std::string &base_path, const std::string &locale, Messages &messages);
    bool open_archive(const std::string &path, int32_t priority, Messages &messages);
    void close();

    bool has_file(const std::string &name) const;
    // Reads the highest-priority copy of name into the memory destination gives for its size. True when
    // the whole file is there (a file of no bytes reads true without asking for memory). False with an
    // error message when name is missing or the read fails (destination gave nothing, or short data);
    // false and quiet when the library cannot tell the file's size.
    bool read_file(const std::string &name, const ReadDestination &destination, Messages &messages) const;
    // Writes the highest-priority copy of name to output_path, creating its missing folders.
    bool extract_file(const std::string &name, const std::string &output_path, Messages &messages) const;
    // Writes every stored name matching mask beneath output_dir, each name from the highest-priority
    // archive holding it; names that would land outside output_dir are refused. Returns how many were
    // written.
    int32_t extract_files(const std::string &mask, const std::string &output_dir, Messages &messages,
                          const ExtractObserver &observer = nullptr) const;
    // Stored names matching mask (every name for an empty one), each once, highest priority first.
    std::vector<std::string> list_files(const std::string &mask) const;

    size_t size() const { return archives_.size(); }
    // The archives in the order they are consulted.
    std::vector<ArchiveInfo> info() const;

private:
    // Calls visit(entry, stored_name, distinct_so_far) for each stored name matching mask, skipping a
    // name an archive consulted earlier already yielded.
    void for_each_distinct_name(
        const std::string &mask,
        const std::function<void(const ArchiveEntry &, const std::string &, size_t)> &visit) const;

    // Sorted by ascending priority; equal priorities keep the earliest opened last, so walking from the
    // end consults it first.
    std::vector<ArchiveEntry> archives_;
};

} // namespace ironquay
