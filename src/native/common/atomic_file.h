#pragma once
// Every file the library and the tool write appears whole or not at all. The bytes go to a temporary file
// in the destination's folder; only once every byte is written and the file is closed, each step's result
// checked, is it renamed over the destination. On any failure the temporary is removed and whatever lay at
// the destination before is left as it was. A failure's reason is the system's own wording ("No space left
// on device"). Paths are UTF-8. This is the one place that writes files, so the platform's own path form is
// applied here alone.
//
// The data is handed to the system, not forced to the disk: waiting for the disk costs milliseconds a
// file, which multiplies the time of extracting a client's hundreds of thousands of files.
#include <cstddef>
#include <functional>
#include <string>

namespace ironquay {

// Creates the folder that is to hold path, with every missing level. A path without a folder part lies in
// the working directory, which needs nothing.
bool make_parent_folders(const std::string &path, std::string &reason);

// A file being written to a temporary beside its destination, whose folder must exist.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    // Removes the temporary unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // False once any step failed; reason() then says why, and every later step fails at once.
    bool ok() const { return reason_.empty(); }
    const std::string &reason() const { return reason_; }

    bool write(const void *data, size_t size);
    // Closes the temporary and renames it over the destination.
    bool commit();

private:
    bool fail(std::string reason);

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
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
