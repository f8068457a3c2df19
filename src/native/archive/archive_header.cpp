#include "archive/archive_header.h"

#include "archive/huffman_replay.h"
#include "archive/mpq_cipher.h"
#include "archive/sparse_replay.h"
#include "archive/storm_error.h"

#include "common/byte_reader.h"
#include "common/platform_paths.h"

#include <StormLib.h>
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ironquay {

namespace {

// The library looks for a header at the start of the file and at every multiple of 512 bytes after it.
constexpr uint64_t kHeaderAlignment = 512;
constexpr size_t kTableEntrySize = 16;

// Format-1 header fields. Table positions are relative to the header.
constexpr size_t kHeaderV1Size = 32;
constexpr uint64_t kHeaderSizeAt = 4;
constexpr uint64_t kFormatVersionAt = 12; // 0 for format 1, 1 for format 2, ...
constexpr uint64_t kSectorShiftAt = 14;
constexpr uint64_t kHashTablePosAt = 16;
constexpr uint64_t kBlockTablePosAt = 20;
constexpr uint64_t kHashTableEntriesAt = 24;
constexpr uint64_t kBlockTableEntriesAt = 28;

// Format-1 reading follows 32-bit positions only.
constexpr uint64_t kFormat1Reach = uint64_t(1) << 32;

bool table_fits(uint64_t file_size, uint64_t header_at, uint32_t position, uint32_t entries) {
    if (entries == 0) return true;
    const uint64_t start = header_at + position;
    const uint64_t length = uint64_t(entries) * kTableEntrySize;
    return start <= file_size && length <= file_size - start;
}

uint32_t check_header_at(uint64_t file_size, uint64_t at, const ReadAt &read_at) {
    uint8_t raw[kHeaderV1Size];
    if (!read_at(at, raw, sizeof(raw))) return ERROR_FILE_CORRUPT;
    const ByteSpan header(raw, sizeof(raw));
    if (read_u16(header, kSectorShiftAt) > kMaxSectorShift) return ERROR_FILE_CORRUPT;
    if (read_u16(header, kFormatVersionAt) != 0 && file_size - at >= kFormat1Reach) return ERROR_NOT_SUPPORTED;
    const bool fits =
        table_fits(file_size, at, read_u32(header, kHashTablePosAt), read_u32(header, kHashTableEntriesAt)) &&
        table_fits(file_size, at, read_u32(header, kBlockTablePosAt), read_u32(header, kBlockTableEntriesAt));
    return fits ? 0 : ERROR_FILE_CORRUPT;
}

} // namespace

uint32_t check_archive_header(uint64_t file_size, const ReadAt &read_at) {
    // The same walk as the library's under format-1 reading: the first signature it accepts ends it.
    for (uint64_t at = 0; at < file_size; at += kHeaderAlignment) {
        uint8_t raw[8];
        if (!read_at(at, raw, sizeof(raw))) break;
        const ByteSpan start(raw, sizeof(raw));
        const uint32_t id = read_u32(start, 0);
        if (id == ID_MPQ && read_u32(start, kHeaderSizeAt) >= kHeaderV1Size) return check_header_at(file_size, at, read_at);
        if (id == ID_MPK) return ERROR_NOT_SUPPORTED;
    }
    return 0;
}

uint32_t check_archive_file(const std::string &utf8_path) {
    std::ifstream file(std::filesystem::u8path(utf8_path), std::ios::binary);
    if (!file) return 0;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end <= 0) return 0;
    const ReadAt read_at = [&file](uint64_t offset, void *out, size_t count) {
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(static_cast<char *>(out), static_cast<std::streamsize>(count));
        return file.gcount() == static_cast<std::streamsize>(count);
    };
    return check_archive_header(static_cast<uint64_t>(end), read_at);
}

bool stored_size_is_backed(const StoredFile &file) {
    if (file.size == 0) return true;
    if (file.data_at > file.archive_size || file.stored_size > file.archive_size - file.data_at) return false;
    if ((file.flags & (MPQ_FILE_COMPRESS | MPQ_FILE_IMPLODE)) == 0) {
        // The library reads a unit stored as it is whole into memory sized for the declared size.
        if (file.flags & MPQ_FILE_SINGLE_UNIT) return file.size == file.stored_size;
        return file.size <= file.stored_size;
    }
    if (file.size > file.stored_size * kMaxExpansion) return false;
    if (file.flags & MPQ_FILE_SINGLE_UNIT) return true;
    if (file.sector_size == 0) return false;
    const uint64_t sectors = (uint64_t(file.size) + file.sector_size - 1) / file.sector_size;
    return (sectors + 1) * sizeof(uint32_t) <= file.stored_size;
}

namespace {

StoredFile stored_file_of(const TMPQArchive &archive, const TFileEntry &entry, uint32_t size) {
    StoredFile stored;
    // The archive file's size as the library measured it when it opened the archive.
    stored.archive_size = archive.FileSize;
    stored.data_at = archive.MpqPos + entry.ByteOffset;
    stored.stored_size = entry.dwCmpSize;
    stored.size = size;
    stored.flags = entry.dwFlags;
    stored.sector_size = archive.dwSectorSize;
    return stored;
}

// The stored bytes of one file, read forward a window at a time, so that looking at every sector of a
// large file costs a few reads rather than one a sector.
class StoredBytes {
public:
    StoredBytes(const TMPQArchive &archive, const TFileEntry &entry) : archive_(archive), entry_(entry) {}

    // count bytes from offset on, deciphered with key when encrypted; empty when they cannot be read.
    std::vector<uint8_t> read(uint64_t offset, uint32_t count, bool encrypted, uint32_t key) {
        if (count == 0 || !hold(offset, count)) return {};
        const auto from = window_.begin() + static_cast<std::ptrdiff_t>(offset - window_at_);
        std::vector<uint8_t> bytes(from, from + count);
        if (encrypted) crypt_mpq_words(bytes.data(), bytes.size(), key, false);
        return bytes;
    }

private:
    static constexpr uint64_t kWindow = 64 * 1024;

    // Whether the window holds count bytes from offset on, reading a new one when it does not: as much of
    // the window size as the stored bytes have left, and never less than count.
    bool hold(uint64_t offset, uint32_t count) {
        if (offset >= window_at_ && offset - window_at_ + count <= window_.size()) return true;
        const uint64_t left = offset < entry_.dwCmpSize ? entry_.dwCmpSize - offset : 0;
        window_.resize(static_cast<size_t>(std::max<uint64_t>(count, std::min(kWindow, left))));
        window_at_ = offset;
        ULONGLONG at = archive_.MpqPos + entry_.ByteOffset + offset;
        if (FileStream_Read(archive_.pStream, &at, window_.data(), static_cast<DWORD>(window_.size()))) return true;
        window_.clear();
        return false;
    }

    const TMPQArchive &archive_;
    const TFileEntry &entry_;
    uint64_t window_at_ = 0;
    std::vector<uint8_t> window_;
};

// Whether bzip2, driven as the library drives it, comes to an end on input with room for capacity
// bytes of output: the library calls it until the stream ends or it reports an error, so input that runs
// out first, or output past the room, would keep it calling forever. When output is given it receives
// what the library passes on: the bytes made when the stream ends, none when bzip2 reports an error.
bool bzip2_ends(ByteSpan input, uint64_t capacity, std::vector<uint8_t> *output = nullptr) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
    stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(input.data));
    stream.avail_in = static_cast<unsigned int>(input.size);
    std::vector<char> scratch(1 << 16);
    uint64_t produced = 0;
    bool ends = false;
    for (;;) {
        // No more room than the library gives, and once that is full, none at all.
        const auto room = static_cast<unsigned int>(std::min<uint64_t>(scratch.size(), capacity - produced));
        const unsigned int input_before = stream.avail_in;
        stream.next_out = scratch.data();
        stream.avail_out = room;
        const int result = BZ2_bzDecompress(&stream);
        const unsigned int made = room - stream.avail_out;
        produced += made;
        if (output) output->insert(output->end(), scratch.data(), scratch.data() + made);
        if (result != BZ_OK) {
            ends = true; // the end of the stream, or an error, which stops the library as well
            if (output && result != BZ_STREAM_END) output->clear();
            break;
        }
        if (made == 0 && stream.avail_in == input_before) break; // no progress: the library would spin
    }
    BZ2_bzDecompressEnd(&stream);
    return ends;
}

// What the library's zlib step passes on from input with room for capacity bytes: one inflate call to
// finish; whatever it made, unless zlib said only that it is not done, on which the library stops.
bool zlib_passes_on(ByteSpan input, uint64_t capacity, std::vector<uint8_t> &output) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    output.assign(static_cast<size_t>(capacity), 0);
    stream.next_in = const_cast<Bytef *>(input.data);
    stream.avail_in = static_cast<uInt>(input.size);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    inflateEnd(&stream);
    return result != Z_OK;
}

// A part naming sparse, which the library undoes last: what comes to it has to hold every run of
// literal bytes it announces. The library's writers put sparse alone, under zlib or under bzip2; with any
// other compression it is refused (what would come to sparse is not followed here).
bool sparse_part_passes(uint8_t compressions, ByteSpan packed, uint64_t out) {
    const uint8_t before = compressions & static_cast<uint8_t>(~MPQ_COMPRESSION_SPARSE);
    if (before == 0) return sparse_stays_in_input(packed, out);
    std::vector<uint8_t> made;
    if (before == MPQ_COMPRESSION_ZLIB) {
        if (!zlib_passes_on(packed, out, made)) return true;
    } else if (before == MPQ_COMPRESSION_BZIP2) {
        if (!bzip2_ends(packed, out, &made)) return false;
    } else {
        return false;
    }
    return sparse_stays_in_input(ByteSpan(made.data(), made.size()), out);
}

// The compressions the library undoes before Huffman's, in its order; Huffman's input is then theirs.
constexpr uint8_t kDecodedBeforeHuffman = MPQ_COMPRESSION_BZIP2 | MPQ_COMPRESSION_PKWARE | MPQ_COMPRESSION_ZLIB;

// A compressed unit (a sector, or a whole file stored as one) of stored_size bytes from offset on in the
// file, deciphered with key when encrypted, that decompresses to out bytes: stored bytes as many as out
// are kept as they are; fewer begin with a byte naming the compressions, which may not be the one LZMA is
// named by, bzip2 among them has to end, and Huffman among them has to stay within its tree and its
// input, and sparse within what comes to it. Format-1 reading decompresses with the library's routine
// that has no LZMA, and that routine aborts the process on LZMA's byte (which also reads as bzip2 and
// zlib together). Huffman is checked on the unit's own bytes, so a unit that names it after another
// compression (which the library's writers never make: sound is Huffman over ADPCM) is refused. Only a
// unit that names bzip2, Huffman or sparse is read whole; of the others, only their first word.
bool unit_passes(StoredBytes &stored, uint64_t offset, uint32_t stored_size, uint64_t out, bool encrypted,
                 uint32_t key) {
    if (stored_size >= out) return true;
    const std::vector<uint8_t> head =
        stored.read(offset, std::min<uint32_t>(stored_size, sizeof(uint32_t)), encrypted, key);
    if (head.empty()) return true; // the library cannot read it either
    const uint8_t compressions = read_u8(ByteSpan(head.data(), head.size()), 0);
    if (compressions == MPQ_COMPRESSION_LZMA) return false;
    const bool huffman = (compressions & MPQ_COMPRESSION_HUFFMANN) != 0;
    const bool sparse = (compressions & MPQ_COMPRESSION_SPARSE) != 0;
    if (huffman && (compressions & kDecodedBeforeHuffman) != 0) return false;
    if (!huffman && !sparse && (compressions & MPQ_COMPRESSION_BZIP2) == 0) return true;
    const std::vector<uint8_t> unit = stored.read(offset, stored_size, encrypted, key);
    if (unit.empty()) return true;
    const ByteSpan packed = ByteSpan(unit.data(), unit.size()).tail(1);
    if (sparse) return sparse_part_passes(compressions, packed, out);
    return huffman ? huffman_stays_in_bounds(packed, out) : bzip2_ends(packed, out);
}

// The checksum table of a sectored file, a word a sector, lies between the last two offsets. The library
// reads it into memory sized for the words, however long the offsets make it, so it may not be longer
// (stored as it is, it is exactly as long); shorter, it is compressed, and bzip2 among its compressions
// has to end.
bool checksum_table_passes(StoredBytes &stored, const TFileEntry &entry, ByteSpan offsets, uint64_t sectors) {
    const uint32_t begin = read_u32(offsets, sectors * sizeof(uint32_t));
    const uint32_t end = read_u32(offsets, (sectors + 1) * sizeof(uint32_t));
    if (begin == end) return true; // no table: the library leaves it unread
    const uint64_t words = sectors * sizeof(uint32_t);
    if (end < begin || end - begin > words || end > entry.dwCmpSize) return false;
    return unit_passes(stored, begin, end - begin, words, false, 0);
}

// What the library reads of a file beyond its sizes, as it will read it. key is the file's key, 0 when
// it has none yet (a file the listfile leaves unnamed).
bool stored_data_passes(const TMPQArchive &archive, const TFileEntry &entry, uint32_t key, uint32_t size) {
    const uint32_t flags = entry.dwFlags;
    // Incremental patch files belong to patch chains, which are not used; the library overruns its
    // buffer on their headers.
    if (flags & MPQ_FILE_PATCH_FILE) return false;
    if (size == 0 || (flags & (MPQ_FILE_COMPRESS | MPQ_FILE_IMPLODE)) == 0) return true;
    const bool encrypted = (flags & MPQ_FILE_ENCRYPTED) != 0;
    // The library would work out an unnamed file's key from the sector table it is about to trust.
    if (encrypted && key == 0) return false;
    // Imploded units name no compressions; the others do, in their first byte.
    const bool units_name_compressions = (flags & MPQ_FILE_COMPRESS) != 0;
    StoredBytes stored(archive, entry);

    if (flags & MPQ_FILE_SINGLE_UNIT)
        return !units_name_compressions || unit_passes(stored, 0, entry.dwCmpSize, size, encrypted, key);

    // The table of sector offsets: one a sector and one past the last, and one more when the file keeps
    // checksums. Its first offset is its own length; given a larger one that is no multiple of 4 the
    // library re-reads the table into memory sized for whole offsets and overruns it by the rest.
    const uint64_t sector_size = archive.dwSectorSize;
    const uint64_t sectors = (uint64_t(size) + sector_size - 1) / sector_size;
    const uint64_t entries = sectors + 1;
    // A file with sector checksums has one more offset, the end of its checksum table, and the library
    // reads the table with it whatever the first offset says.
    const bool checksums = (flags & MPQ_FILE_SECTOR_CRC) != 0;
    const uint64_t entries_read = entries + (checksums ? 1 : 0);
    const std::vector<uint8_t> raw_table =
        stored.read(0, static_cast<uint32_t>(entries_read * sizeof(uint32_t)), encrypted, key - 1);
    if (raw_table.empty()) return true; // the library cannot read it either
    const ByteSpan table(raw_table.data(), raw_table.size());
    const uint32_t first = read_u32(table, 0);
    if (first != entries * sizeof(uint32_t) && first != (entries + 1) * sizeof(uint32_t)) return false;
    if (checksums && !checksum_table_passes(stored, entry, table, sectors)) return false;
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint32_t begin = read_u32(table, i * sizeof(uint32_t));
        const uint32_t end = read_u32(table, (i + 1) * sizeof(uint32_t));
        // Every sector stores at least a byte.
        if (begin >= end || end > entry.dwCmpSize) return false;
        const uint64_t out = (i + 1 < sectors) ? sector_size : size - i * sector_size;
        if (units_name_compressions &&
            !unit_passes(stored, begin, end - begin, out, encrypted, key + static_cast<uint32_t>(i)))
            return false;
    }
    return true;
}

// Whenever the archive is searched, the library names each file its listfile leaves unnamed after the
// file's first bytes, reading it without asking: each of those has to pass the checks a read makes.
bool unnamed_files_pass(const TMPQArchive &archive) {
    for (DWORD i = 0; i < archive.dwFileTableSize; ++i) {
        const TFileEntry &entry = archive.pFileTable[i];
        if ((entry.dwFlags & MPQ_FILE_EXISTS) == 0 || entry.szFileName != nullptr) continue;
        if (!stored_size_is_backed(stored_file_of(archive, entry, entry.dwFileSize)) ||
            !stored_data_passes(archive, entry, 0, entry.dwFileSize))
            return false;
    }
    return true;
}

} // namespace

bool open_file_is_backed(void *archive, void *file) {
    const auto &opened = *static_cast<const TMPQFile *>(file);
    if (opened.pFileEntry == nullptr) return false;
    const auto &in = *static_cast<const TMPQArchive *>(archive);
    return stored_size_is_backed(stored_file_of(in, *opened.pFileEntry, SFileGetFileSize(file, nullptr))) &&
           stored_data_passes(in, *opened.pFileEntry, opened.dwFileKey, SFileGetFileSize(file, nullptr));
}

namespace {

// The library counts an archive of a later format read with format-1 tables as malformed, and caps the
// listfile of a malformed archive at 256 KiB: a client's large format-2 archives would lose every name.
// The listfile has passed the read checks by now, so its size is bounded as any read's is.
void add_internal_listfile(HANDLE archive) {
    TMPQArchive &library_archive = *static_cast<TMPQArchive *>(archive);
    const DWORD malformed = library_archive.dwFlags & MPQ_FLAG_MALFORMED;
    library_archive.dwFlags &= ~static_cast<DWORD>(MPQ_FLAG_MALFORMED);
    SFileAddListFile(archive, nullptr);
    library_archive.dwFlags |= malformed;
}

} // namespace

bool open_library_archive(const std::string &utf8_path, void *&handle, uint32_t &error) {
    // The library (as of 9.22) closes descriptor 0 after an open of its own fails: stdin, or by then another
    // archive's descriptor. A file that does not open is refused here, with the error the library gives.
    if (const int system_error = open_for_reading_error(utf8_path); system_error != 0) {
        error = uint32_t(system_error);
        return false;
    }
    error = check_archive_file(utf8_path);
    if (error != 0) return false;
    // The library would read its internal files while opening, trusting their declared sizes: the
    // attributes (times and checksums, which nothing here uses) are left alone, and the listfile is
    // loaded as the library would load it, once its stored bytes are known to hold its size.
    constexpr DWORD kFlags = MPQ_OPEN_READ_ONLY | MPQ_OPEN_FORCE_MPQ_V1 | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES;
    HANDLE opened = nullptr;
    if (!SFileOpenArchive(native_path(utf8_path).c_str(), 0, kFlags, &opened)) {
        error = storm_last_error();
        return false;
    }
    HANDLE listfile = nullptr;
    if (SFileOpenFileEx(opened, LISTFILE_NAME, SFILE_OPEN_ANY_LOCALE, &listfile)) {
        const bool backed = open_file_is_backed(opened, listfile);
        SFileCloseFile(listfile);
        if (backed) add_internal_listfile(opened);
    }
    if (!unnamed_files_pass(*static_cast<const TMPQArchive *>(opened))) {
        SFileCloseArchive(opened);
        error = ERROR_FILE_CORRUPT;
        return false;
    }
    handle = opened;
    return true;
}

} // namespace ironquay
