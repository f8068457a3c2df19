#pragma once
// A set of open MPQ archives ordered by priority. Every lookup walks the set from the highest priority
// down, so a patch or locale archive hides the same file in a base archive. Paths and stored names are
// UTF-8; what a call has to report comes back in its Messages, in order, for the caller to pass on.
//
// One set may be used from several threads at once, every method included: each call sees the set
// either wholly before or wholly after any open_client, open_archive or close, which wait for the calls
// in flight. Reads take a handle of their archive's pool, so reads run in parallel (see handle_pool.h).
#include "archive/name_list.h"
#include "archive/writer_first_mutex.h"
#include "common/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ironquay {

class HandlePool;

// One open archive: the pool of StormLib handles on its file.
struct ArchiveEntry {
    std::unique_ptr<HandlePool> handles;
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

// What a multi-file extraction did: files written, and files that failed (each with its warning).
struct ExtractCount {
    int32_t written = 0;
    int32_t failed = 0;
};

class ArchiveSet {
public:
    ArchiveSet();
    ~ArchiveSet();
    ArchiveSet(const ArchiveSet &) = delete;
    ArchiveSet &operator=(const ArchiveSet &) = delete;

    // Empties the set, then opens the client's archives found beneath <base_path>/Data/ at their fixed
    // priorities. Returns how many opened. A folder or archive missing under its exact name is taken
    // under a name that differs only in ASCII letter case (client_folders.h).
    int32_t open_client(const std::string &base_path, const std::string &locale, Messages &messages);
    bool open_archive(const std::string &path, int32_t priority, Messages &messages);
    void close();

    // Lookups (has_file, read_file, extract_file, and extract_files for each name) take, in each archive
    // from the highest priority down, the name's locale-neutral entry; failing that its entry under the
    // client's locale; failing that its entry under the lowest locale id the archive holds it under.
    bool has_file(const std::string &name) const;
    // Reads the highest-priority copy of name into the memory destination gives for its size. True when
    // the whole file is there (a file of no bytes reads true without asking for memory). False with an
    // error message when name is missing or the read fails (destination gave nothing, or short data);
    // false and quiet when the library cannot tell the file's size.
    bool read_file(const std::string &name, const ReadDestination &destination, Messages &messages) const;
    // Writes the highest-priority copy of name to output_path, creating its missing folders. The file
    // appears whole or not at all (atomic_file.h); a failure is an error saying why.
    bool extract_file(const std::string &name, const std::string &output_path, Messages &messages) const;
    // Writes every stored name matching mask beneath output_dir, each file once: stored names that differ
    // only in letter case or in '/' against '\' are one file, written from the highest-priority archive
    // under the form that archive's search gave first. Folders, and files already on disk, that differ only
    // in letter case are one too (extraction_tree.h). Names that would land outside output_dir are
    // refused. Each file that fails gets a warning saying why. observer runs on the calling thread and
    // must not call back into the set.
    ExtractCount extract_files(const std::string &mask, const std::string &output_dir, Messages &messages,
                               const ExtractObserver &observer = nullptr) const;
    // Stored names matching mask (every name for an empty one), each once, highest priority first.
    std::vector<std::string> list_files(const std::string &mask) const;
    // The same names as one block of text, without an allocation per name.
    NameList list_names(const std::string &mask) const;

    size_t size() const;
    // The archives in the order they are consulted.
    std::vector<ArchiveInfo> info() const;

private:
    // The same, for a caller that holds structure_ exclusively.
    bool open_archive_locked(const std::string &path, int32_t priority, Messages &messages);
    void close_locked();

    // Calls visit(handle, stored_name, distinct_so_far) for each stored name matching mask, skipping a
    // name that a lookup takes for one already yielded (see extract_files); handle is a handle of the
    // archive that yielded the name, lent to this thread. The caller holds structure_.
    void for_each_distinct_file(const std::string &mask,
                                const std::function<void(void *, const std::string &, size_t)> &visit) const;

    // The numeric locale of the client's locale code; 0 for a set not opened as a client.
    uint16_t client_locale_ = 0;
    // Sorted by ascending priority; equal priorities keep the earliest opened last, so walking from the
    // end consults it first.
    std::vector<ArchiveEntry> archives_;
    // Shared by every call that walks archives_, exclusive for the calls that change it.
    mutable WriterFirstMutex structure_;
};

} // namespace ironquay
