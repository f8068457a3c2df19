#pragma once
// Every file the library and the tool write appears whole or not at all. The bytes go to a temporary file
// in the destination's folder; only once every byte is written and the file is closed, each step's result
// checked, is it renamed over the destination. On any failure the temporary is removed and whatever lay at
// the destination before is left as it was. A failure's reason is the system's own wording ("No space left
// on device"). Paths are UTF-8. This is the one place that writes files, so the platform's own path form is
// applied here alone.
//
// A file also survives a power cut: its data reaches the disk before its rename can, so after a cut its name
// holds the earlier file or the whole new one, never a short or empty one. Once a write has returned true, the
// rename has reached the disk too (POSIX; on Windows the data is flushed and NTFS journals the rename, which a
// cut right after may undo, leaving the earlier file). Waiting for the disk costs milliseconds a sync, so files
// written together share their syncs through a WriteBatch. How each platform syncs: platform_sync.h.
//
// A write that succeeds also clears its folder of the temporaries an ended writer left there
// (leftover_temporaries.h says which are taken).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ironquay {

// Creates the folder that is to hold path, with every missing level. A path without a folder part lies in
// the working directory, which needs nothing.
bool make_parent_folders(const std::string &path, std::string &reason);

// Files written together and made durable together: each AtomicFile made with the batch, once committed, waits
// whole in its temporary, and finish() syncs them all, renames them, then syncs the renames. Where one call syncs
// a whole file system (Linux), a batch costs two syncs however many files it holds; elsewhere each file is synced
// as it is closed and only the folders are synced per batch. A batch belongs to one thread.
class WriteBatch {
public:
    // A batch past either bound should be finished: it bounds the temporaries a killed run leaves and the time
    // before its files appear.
    static constexpr size_t kMaxFiles = 4096;
    static constexpr uint64_t kMaxBytes = 256ull << 20;

    WriteBatch() = default;
    // Removes the temporaries of files never finished; their destinations stay as they were.
    ~WriteBatch();
    WriteBatch(const WriteBatch &) = delete;
    WriteBatch &operator=(const WriteBatch &) = delete;

    // A file of the batch that could not be put in place: which one (counting the batch's commits from 0 since
    // the last finish) and why. Its temporary is removed and its destination is as it was, unless only the sync
    // after the renames failed: then the file is in place, but might not survive a power cut.
    struct Failure {
        size_t index = 0;
        std::string reason;
    };

    size_t size() const { return pending_.size(); }
    bool full() const { return pending_.size() >= kMaxFiles || bytes_ >= kMaxBytes; }
    // Puts every committed file in place, durably, and empties the batch; the files that failed, in order.
    std::vector<Failure> finish();

private:
    friend class AtomicFile;
    struct Pending {
        std::string temporary;
        std::string path;
    };
    void add(std::string temporary, std::string path, uint64_t bytes);

    std::vector<Pending> pending_;
    uint64_t bytes_ = 0;
};

// A file being written to a temporary beside its destination, whose folder must exist.
class AtomicFile {
public:
    // Without a batch, commit() puts the file in place durably by itself.
    explicit AtomicFile(std::string path, WriteBatch *batch = nullptr);
    // Removes the temporary unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // False once any step failed; reason() then says why, and every later step fails at once.
    bool ok() const { return reason_.empty(); }
    const std::string &reason() const { return reason_; }

    bool write(const void *data, size_t size);
    // Closes the temporary and renames it over the destination, durably; with a batch, hands the closed file to
    // the batch, whose finish() renames it.
    bool commit();

private:
    bool fail(std::string reason);

    std::string path_;
    std::string temporary_;
    WriteBatch *batch_ = nullptr;
    int fd_ = -1;
    uint64_t written_ = 0;
    bool committed_ = false;
    std::string reason_;
};

// The file at path becomes exactly size bytes of data.
bool write_file_atomically(const std::string &path, const void *data, size_t size, std::string &reason);

// For a writer that creates its output file by name itself (the archive library): produce writes the whole
// file at the temporary path it is given (nothing lies there yet) and says why when it cannot. The file then
// replaces path as above.
using ProduceAt = std::function<bool(const std::string &temporary, std::string &reason)>;
bool write_file_atomically(const std::string &path, const ProduceAt &produce, std::string &reason);

} // namespace ironquay
