#pragma once
// What stands between a damaged or hostile archive and the archive library. Players drop archives they
// did not make into a client folder, and the library trusts what it reads: it allocates and clears the
// tables a header declares whatever the file's size, divides by a sector size the header sets, and its
// reading of the extended tables of later formats aborts or overruns the heap on crafted bytes. So every
// archive is read the way the client's own archives are (format-1 reading: the 32-byte header, hash and
// block tables), after a look at the header that refuses what that reading could not survive, and a file
// is read only when its stored bytes can hold the size it declares.
#include <cstdint>
#include <functional>
#include <string>

namespace ironquay {

// Reads count bytes at offset into out; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void *out, size_t count)>;

// Looks at the header the library settles on: the first 512-byte-aligned offset holding 'MPQ\x1A' with a
// header size of at least 32 (a user-data block, 'MPQ\x1B', is not followed). 0 when there is none (the
// library then fails on its own) or when it passes; otherwise a library error code:
//   ERROR_FILE_CORRUPT   the header is cut short, its hash or block table (16 bytes an entry) does not
//                        lie within the file, or its sector size is above kMaxSectorShift;
//   ERROR_NOT_SUPPORTED  the library would settle on an 'MPK\x1A' header (a foreign derivative format)
//                        first, or a format-2-or-later header has 4 GiB or more of file behind it (its
//                        64-bit positions are beyond format-1 reading).
uint32_t check_archive_header(uint64_t file_size, const ReadAt &read_at);

// The same check on a file, by UTF-8 path. A file that cannot be opened or sized passes: the library
// reports its own error for it.
uint32_t check_archive_file(const std::string &utf8_path);

// Opens the archive at utf8_path read-only through the library with format-1 reading, after the check
// above, and loads its listfile (the names of its files) when open_file_is_backed passes it; the
// attributes file is not loaded. Files the listfile leaves unnamed are read by the library itself when
// the archive is searched, so each of them must pass open_file_is_backed's checks too, or the archive is
// refused with ERROR_FILE_CORRUPT. Every archive handle of the set is opened here. On failure returns
// false and sets error to the library's error code (or the check's).
bool open_library_archive(const std::string &utf8_path, void *&handle, uint32_t &error);

// Sector sizes are 512 << shift; the client's archives use 4 KiB sectors (shift 3), later writers 16 KiB.
// The library allocates one sector for every file it opens, and from shift 23 on its 32-bit sector size
// wraps to 0 and it divides by it.
constexpr uint32_t kMaxSectorShift = 15; // 16 MiB

// A compressed file may declare at most this many times its stored bytes. Zlib, the client's compressor,
// stops at about 1032; only long runs of a single byte through bzip2 or LZMA go further.
constexpr uint64_t kMaxExpansion = 4096;

// What the block table says of one stored file, and where it is.
struct StoredFile {
    uint64_t archive_size = 0; // bytes in the archive file
    uint64_t data_at = 0;      // where the file's stored bytes begin, from the start of the archive file
    uint32_t stored_size = 0;  // its stored (compressed) size
    uint32_t size = 0;         // the size it declares
    uint32_t flags = 0;        // MPQ_FILE_* flags
    uint32_t sector_size = 0;  // the archive's sector size
};

// True when the stored bytes can hold the declared size: they lie within the archive file; a file stored
// as it is declares no more than it stores (exactly as much when it is one unit); a compressed one no
// more than kMaxExpansion times, and when it is kept in sectors its table of sector offsets (4 bytes a
// sector, plus one) fits in its stored bytes. An empty file always passes.
bool stored_size_is_backed(const StoredFile &file);

// For a file open in an archive opened by open_library_archive (the library's handles): the size check
// above, then what the library is about to read as it will read it. An incremental patch file (a later
// format's, for patch chains) is refused; a table of sector offsets has to begin with its own length (4
// bytes an entry), run forward and stay within the stored bytes, and a table of sector checksums may
// not be longer than a word a sector; every sector compressed with bzip2 has to come to its end within
// the sector, as the library drives bzip2 until the stream ends and would otherwise never return; and no
// sector may name LZMA alone, on which the library's format-1 decompression aborts; and every unit naming
// Huffman has to stay within the library's Huffman decoder (huffman_replay.h), and may not name bzip2,
// PKWARE or zlib beside it; every unit naming sparse may announce no more literal bytes than reach the
// library's sparse decoder (sparse_replay.h), and may name only zlib or bzip2 beside it.
bool open_file_is_backed(void *archive, void *file);

} // namespace ironquay
