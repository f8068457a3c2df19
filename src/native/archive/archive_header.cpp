#include "archive/archive_header.h"

#include "common/byte_reader.h"

#include <StormLib.h>

#include <filesystem>
#include <fstream>

namespace ironquay {

namespace {

// Headers sit at the start of the file or at a multiple of 512 bytes; a user-data block ('MPQ\x1B') may
// stand there instead and point at the header.
constexpr uint64_t kHeaderAlignment = 512;
constexpr size_t kTableEntrySize = 16;

// Format-1 header fields: the tables' positions (relative to the header) and their entry counts.
constexpr size_t kHeaderV1Size = 32;
constexpr uint64_t kHashTablePos = 16;
constexpr uint64_t kBlockTablePos = 20;
constexpr uint64_t kHashTableEntries = 24;
constexpr uint64_t kBlockTableEntries = 28;

// User-data block: the header's offset relative to the block.
constexpr size_t kUserDataSize = 16;
constexpr uint64_t kUserDataHeaderOffset = 8;

bool table_fits(uint64_t file_size, uint64_t header_at, uint32_t position, uint32_t entries) {
    if (entries == 0) return true;
    const uint64_t start = header_at + position;
    const uint64_t length = uint64_t(entries) * kTableEntrySize;
    return start <= file_size && length <= file_size - start;
}

// True when the header at header_at is absent (not 'MPQ\x1A') or declares tables inside the file.
bool header_tables_fit(uint64_t file_size, uint64_t header_at, const ReadAt &read_at) {
    uint8_t raw[kHeaderV1Size];
    if (!read_at(header_at, raw, sizeof(raw))) return true;
    const ByteSpan header(raw, sizeof(raw));
    if (read_u32(header, 0) != ID_MPQ) return true;
    return table_fits(file_size, header_at, read_u32(header, kHashTablePos), read_u32(header, kHashTableEntries)) &&
           table_fits(file_size, header_at, read_u32(header, kBlockTablePos), read_u32(header, kBlockTableEntries));
}

} // namespace

uint32_t check_archive_tables(uint64_t file_size, const ReadAt &read_at) {
    for (uint64_t at = 0; at < file_size; at += kHeaderAlignment) {
        uint8_t raw[kUserDataSize];
        if (!read_at(at, raw, 4)) break;
        const uint32_t id = read_u32(ByteSpan(raw, 4), 0);
        if (id == ID_MPQ) return header_tables_fit(file_size, at, read_at) ? 0 : ERROR_FILE_CORRUPT;
        if (id == ID_MPQ_USERDATA && read_at(at, raw, sizeof(raw))) {
            // Whether the library follows the block or keeps searching depends on how it opens the
            // archive, so the header it points at must pass too, and the search goes on.
            const uint64_t pointed = at + read_u32(ByteSpan(raw, sizeof(raw)), kUserDataHeaderOffset);
            if (!header_tables_fit(file_size, pointed, read_at)) return ERROR_FILE_CORRUPT;
        }
    }
    return 0;
}

uint32_t check_archive_file_tables(const std::string &utf8_path) {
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
    return check_archive_tables(static_cast<uint64_t>(end), read_at);
}

bool open_library_archive(const std::string &utf8_path, void *&handle, uint32_t &error) {
    error = check_archive_file_tables(utf8_path);
    if (error != 0) return false;
    HANDLE opened = nullptr;
    if (!SFileOpenArchive(utf8_path.c_str(), 0, MPQ_OPEN_READ_ONLY, &opened)) {
        error = static_cast<uint32_t>(GetLastError());
        return false;
    }
    handle = opened;
    return true;
}

} // namespace ironquay
