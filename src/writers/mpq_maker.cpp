/*
 * Builds MPQ archives with StormLib and edits finished ones at byte level. The three archive
 * writers share one path: delete the old file, create the archive, add the files in the order
 * given, then close it, keeping the first failure as the reason reported. The other archive
 * functions work on raw bytes, finding tables through the header's position and count fields.
 * set_recorded_file_size expects the header at byte 0, so it has to run before prepend_user_data
 * moves the header. Two generators supply repeatable contents for the files to be stored.
 */
#include "writers/mpq_maker.h"

#include "writers/byte_writer.h"

#include "archive/mpq_cipher.h"
#include "archive/storm_error.h"
#include "common/platform_paths.h"

#include <StormLib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ironquay::writers {

namespace {

// The result is false in every case, so a caller can return it or assign it to its ok flag. The
// error number is read here, so this has to run before a later library call can replace it.
bool fail(std::string *why, const std::string &what) {
    if (why) *why = what + " (error " + std::to_string(storm_last_error()) + ")";
    return false;
}

// Indexed by format_version - 1; write_mpq checks the range before it looks here.
constexpr DWORD kFormatFlags[] = {MPQ_CREATE_ARCHIVE_V1, MPQ_CREATE_ARCHIVE_V2, MPQ_CREATE_ARCHIVE_V3,
                                  MPQ_CREATE_ARCHIVE_V4};

// The size is declared at creation, before any data is written, and the bytes then go in with a
// single write.
bool add_file(HANDLE archive, const MpqFile &file, std::string *why) {
    const DWORD flags = MPQ_FILE_REPLACEEXISTING | (file.compressed ? MPQ_FILE_COMPRESS : 0u);
    HANDLE handle = nullptr;
    if (!SFileCreateFile(archive, file.name.c_str(), 0, static_cast<DWORD>(file.bytes.size()), LANG_NEUTRAL, flags,
                         &handle))
        return fail(why, "cannot create " + file.name);
    bool ok = true;
    // An empty file is created and finished without a write, as there is no data to point to.
    if (!file.bytes.empty())
        ok = SFileWriteFile(handle, file.bytes.data(), static_cast<DWORD>(file.bytes.size()),
                            file.compressed ? MPQ_COMPRESSION_ZLIB : 0);
    // The reason is recorded before the handle is finished, so that it describes the write and not
    // the cleanup.
    if (!ok) fail(why, "cannot write " + file.name);
    // Finishing also releases the handle after a failed write.
    if (!SFileFinishFile(handle) && ok) return fail(why, "cannot finish " + file.name);
    return ok;
}

// Byte offsets of fields in the archive header, and the length of a table entry in 32-bit words: 4
// words make 16 bytes.
constexpr size_t kBlockTablePosAt = 20, kFormatAt = 12, kBlockCountAt = 28, kBlockEntryWords = 4;

} // namespace

// Loads the whole archive, decrypts the block table in memory, swaps the matching sizes, encrypts
// the table again and writes everything back.
bool set_recorded_file_size(const std::string &path, uint32_t recorded_size, uint32_t new_size) {
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::vector<uint8_t> bytes;
    {
        // The inner scope closes the stream before the same path is written again below.
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto u32_at = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // 32 bytes cover the last header field read here, the count at offset 28. The signature has to
    // be at byte 0, so an archive behind a user-data block is refused.
    if (bytes.size() < 32 || std::memcmp(bytes.data(), "MPQ\x1A", 4) != 0) return false;
    if ((u32_at(kFormatAt) & 0xFFFF) > 1) return false; // later formats are read from other tables
    const uint64_t table_at = u32_at(kBlockTablePosAt);
    const uint64_t count = u32_at(kBlockCountAt);
    // Computed in 64 bits, so a huge count cannot wrap round: 0xFFFFFFFF entries of 16 bytes need
    // about 64 GiB and are refused.
    if (table_at + count * kBlockEntryWords * 4 > bytes.size()) return false;

    uint8_t *table = bytes.data() + table_at;
    const size_t table_size = static_cast<size_t>(count) * kBlockEntryWords * 4;
    const uint32_t key = ironquay::mpq_name_hash("(block table)", ironquay::kMpqKeyHash);
    ironquay::crypt_mpq_words(table, table_size, key, false);
    bool changed = false;
    for (size_t at = 0; at < table_size; at += kBlockEntryWords * 4) {
        // An entry: position, stored size, file size, flags.
        uint32_t file_size = 0;
        std::memcpy(&file_size, table + at + 8, 4);
        // Size is the only test, so files that share one change together: with sizes 100, 40, 100
        // and a recorded_size of 100, the first and third entries are rewritten.
        if (file_size == recorded_size) {
            std::memcpy(table + at + 8, &new_size, 4);
            changed = true;
        }
    }
    // Leaving here drops the decrypted copy; the file on disk has not been touched.
    if (!changed) return false;
    ironquay::crypt_mpq_words(table, table_size, key, true);
    return write_bytes(path, bytes);
}

// One scratch file is rewritten for each entry in turn and removed after the loop, whether or not
// the loop failed.
bool write_mpq_added(const std::string &path, const std::vector<MpqAddedFile> &files, std::string *why) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path), ec);
    HANDLE archive = nullptr;
    const DWORD create = MPQ_CREATE_LISTFILE | MPQ_CREATE_ARCHIVE_V1;
    // The 8 spare slots leave room for the (listfile) besides the caller's files.
    if (!SFileCreateArchive(native_path(path).c_str(), create, static_cast<DWORD>(files.size() + 8), &archive))
        return fail(why, "cannot create archive " + path);
    // The adder reads from a file: each file's bytes go through one beside the archive.
    const std::string source = path + ".source";
    bool ok = true;
    for (const MpqAddedFile &file : files) {
        if (!write_bytes(source, file.bytes)) {
            ok = fail(why, "cannot write " + source);
            break;
        }
        if (!SFileAddFileEx(archive, native_path(source).c_str(), file.name.c_str(),
                            file.flags | MPQ_FILE_REPLACEEXISTING,
                            file.compression, file.next_compression)) {
            ok = fail(why, "cannot add " + file.name);
            break;
        }
    }
    std::filesystem::remove(std::filesystem::u8path(source), ec);
    // The archive is closed even after a failed add, but a close error is reported only if nothing
    // failed earlier.
    if (!SFileCloseArchive(archive) && ok) return fail(why, "cannot close archive " + path);
    return ok;
}

// A frame takes channels * 2 bytes. 1000 stereo frames give block_align 4 and data_size 4000, and
// the whole file is 4044 bytes.
std::vector<uint8_t> wave_file_bytes(size_t frames, int channels) {
    const auto block_align = static_cast<uint16_t>(channels * 2);
    const auto data_size = static_cast<uint32_t>(frames * block_align);
    constexpr uint32_t kSampleRate = 22050;
    ByteWriter out;
    out.raw("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36.
    out.u32(36 + data_size);
    out.raw("WAVE", 4);
    out.raw("fmt ", 4);
    out.u32(16);
    out.u16(1); // PCM
    out.u16(static_cast<uint16_t>(channels));
    out.u32(kSampleRate);
    out.u32(kSampleRate * block_align);
    out.u16(block_align);
    out.u16(16);
    out.raw("data", 4);
    out.u32(data_size);
    int32_t phase = 0;
    int32_t step = 300;
    for (size_t frame = 0; frame < frames; ++frame) {
        // A triangle wave: every sample differs from the last, and the period repeats for the lossless
        // compressions of the first sector.
        phase += step;
        // 80 steps of 300 reach 24000 and 160 more reach -24000, so a period is 320 frames and the
        // values stay within 16 bits.
        if (phase >= 24000 || phase <= -24000) step = -step;
        // Channels after the first carry the wave at half height, so the two sides of a stereo
        // file differ.
        for (int channel = 0; channel < channels; ++channel)
            out.u16(static_cast<uint16_t>(static_cast<int16_t>(channel == 0 ? phase : phase / 2)));
    }
    return out.bytes;
}

// Reads the archive into memory and writes it back behind the new block, under the same path.
bool prepend_user_data(const std::string &path, const std::vector<uint8_t> &user_data, std::string *why) {
    std::vector<uint8_t> archive;
    {
        std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
        if (!in) return fail(why, "cannot read " + path);
        archive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    constexpr uint32_t kUserDataHeaderSize = 16;
    constexpr uint32_t kAlignment = 512;
    const auto data_size = static_cast<uint32_t>(user_data.size());
    // Rounds up to the next multiple of 512: 100 data bytes need 116 and give 512, 496 fill 512
    // exactly, and 497 give 1024.
    const uint32_t header_at = (kUserDataHeaderSize + data_size + kAlignment - 1) / kAlignment * kAlignment;
    std::vector<uint8_t> bytes(header_at, 0);
    const uint32_t fields[] = {ID_MPQ_USERDATA, data_size, header_at, kUserDataHeaderSize};
    std::memcpy(bytes.data(), fields, sizeof(fields));
    std::copy(user_data.begin(), user_data.end(), bytes.begin() + kUserDataHeaderSize);
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    return write_bytes(path, bytes) || fail(why, "cannot write " + path);
}

// The same size and seed give the same bytes each time, as the state depends on nothing else.
std::vector<uint8_t> text_like_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu);
    for (size_t i = 0; i < size;) {
        state = state * 1664525u + 1013904223u;
        const uint8_t value = static_cast<uint8_t>('a' + ((state >> 24) % 16));
        // Two bits of the state give a run of 1 to 4 bytes. The check on i cuts the last run at
        // the requested size.
        for (size_t run = 1 + ((state >> 8) & 3); run > 0 && i < size; --run) bytes[i++] = value;
    }
    return bytes;
}

bool write_mpq_stored(const std::string &path, const std::vector<MpqStoredFile> &files, std::string *why) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path), ec);
    HANDLE archive = nullptr;
    const DWORD create = MPQ_CREATE_LISTFILE | MPQ_CREATE_ATTRIBUTES | MPQ_CREATE_ARCHIVE_V1;
    if (!SFileCreateArchive(native_path(path).c_str(), create, static_cast<DWORD>(files.size() + 8), &archive))
        return fail(why, "cannot create archive " + path);
    bool ok = true;
    for (const MpqStoredFile &file : files) {
        HANDLE handle = nullptr;
        if (!SFileCreateFile(archive, file.name.c_str(), 0, static_cast<DWORD>(file.bytes.size()), file.locale,
                             file.flags | MPQ_FILE_REPLACEEXISTING, &handle)) {
            ok = fail(why, "cannot create " + file.name);
            break;
        }
        if (!file.bytes.empty() &&
            !SFileWriteFile(handle, file.bytes.data(), static_cast<DWORD>(file.bytes.size()), file.compression))
            ok = fail(why, "cannot write " + file.name);
        // Runs after a failed write too, to release the handle before the archive is closed; the
        // earlier reason is kept.
        if (!SFileFinishFile(handle) && ok) ok = fail(why, "cannot finish " + file.name);
        if (!ok) break;
    }
    if (!SFileCloseArchive(archive) && ok) return fail(why, "cannot close archive " + path);
    return ok;
}

// The position and count fields in the header are not encrypted, so decrypting and later
// encrypting find the same tables as long as those fields are left alone.
void crypt_mpq_tables(uint8_t *bytes, size_t size, bool encrypt) {
    auto u32_at = [&](size_t at) {
        uint32_t v = 0;
        // Subtracting from size, instead of adding to at, keeps the check free of overflow. A read
        // outside the bytes gives 0.
        if (at <= size && 4 <= size - at) std::memcpy(&v, bytes + at, 4);
        return v;
    };
    size_t header = 0;
    for (;; header += 512) {
        // With fewer than 32 bytes left no header can follow, and the bytes stay as they were.
        if (header >= size || size - header < 32) return;
        if (u32_at(header) == 0x1A51504D && u32_at(header + 4) >= 32) break;
    }
    const struct {
        const char *key_name;
        size_t position_at, count_at;
    } tables[] = {{"(hash table)", 16, 24}, {"(block table)", kBlockTablePosAt, kBlockCountAt}};
    for (const auto &table : tables) {
        // Table positions count from the header, not from the start of the bytes: header 512 and
        // position 4096 give 4608.
        const uint64_t at = uint64_t(header) + u32_at(header + table.position_at);
        if (at >= size) continue;
        const uint64_t whole = uint64_t(u32_at(header + table.count_at)) * kBlockEntryWords;
        // A table that runs past the end is cut to the whole words present: with size 1000, at 900
        // and 10 entries, 40 words are wanted and 25 are processed.
        const size_t words = static_cast<size_t>(std::min<uint64_t>(whole, (size - at) / 4));
        if (words == 0) continue;
        ironquay::crypt_mpq_words(bytes + at, words * 4, ironquay::mpq_name_hash(table.key_name, ironquay::kMpqKeyHash),
                                  encrypt);
    }
}

bool write_mpq(const std::string &path, const std::vector<MpqFile> &files, int format_version, std::string *why) {
    if (format_version < 1 || format_version > 4) {
        if (why) *why = "unknown format version " + std::to_string(format_version);
        return false;
    }
    const std::filesystem::path target = std::filesystem::u8path(path);
    std::error_code ec;
    // Errors from these two steps are not examined; a folder that could not be made shows up when
    // the archive is created.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    // StormLib refuses to create over an existing archive.
    std::filesystem::remove(target, ec);

    const DWORD max_files = static_cast<DWORD>(files.size() + 8);
    HANDLE archive = nullptr;
    if (!SFileCreateArchive(native_path(path).c_str(), MPQ_CREATE_LISTFILE | kFormatFlags[format_version - 1],
                            max_files, &archive))
        return fail(why, "cannot create archive " + path);
    bool ok = true;
    for (const MpqFile &file : files) {
        // add_file has already filled in the reason, so the loop only has to stop and let the
        // archive be closed.
        if (!add_file(archive, file, why)) {
            ok = false;
            break;
        }
    }
    if (!SFileCloseArchive(archive) && ok) return fail(why, "cannot close archive " + path);
    return ok;
}

} // namespace ironquay::writers
