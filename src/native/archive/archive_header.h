#pragma once
// A look at an archive's header before the archive library sees it. The library allocates and clears
// the hash and block tables a header declares, whatever the file's size, so a few hundred hostile bytes
// could ask for gigabytes; an archive whose tables do not lie within the file is refused up front.
#include <cstdint>
#include <functional>
#include <string>

namespace ironquay {

// Reads count bytes at offset into out; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void *out, size_t count)>;

// 0 when every archive header the library could settle on declares hash and block tables (16 bytes an
// entry) that lie within the file, or when there is no header at all (the library then fails on its
// own); otherwise the library's "file corrupt" error code.
uint32_t check_archive_tables(uint64_t file_size, const ReadAt &read_at);

// The same check on a file, by UTF-8 path. A file that cannot be opened or sized passes: the library
// reports its own error for it.
uint32_t check_archive_file_tables(const std::string &utf8_path);

// Opens the archive at utf8_path read-only through the library, after the table check above. Every
// archive handle of the set is opened here. On failure returns false and sets error to the library's
// error code (or the check's).
bool open_library_archive(const std::string &utf8_path, void *&handle, uint32_t &error);

} // namespace ironquay
