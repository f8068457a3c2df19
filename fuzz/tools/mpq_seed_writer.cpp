// Writes the archive fuzz target's seeds into a folder: small archives of formats 1 to 4, and one that
// stores its files every way the library reads (sectors or one unit, zlib, bzip2, implode, stored,
// encrypted, with sector checksums, with attributes).
#include "writers/mpq_maker.h"

#include <StormLib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7) % 13 + 'a');
    return bytes;
}

bool write_kinds(const std::string &path) {
    using ironquay::writers::MpqStoredFile;
    const std::vector<uint8_t> bytes = pattern(5000);
    const std::vector<MpqStoredFile> kinds = {
        {"Sectors\\zlib.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB},
        {"Sectors\\bzip2.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_BZIP2},
        {"Sectors\\implode.bin", bytes, MPQ_FILE_IMPLODE, 0},
        {"Sectors\\crc.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_SECTOR_CRC, MPQ_COMPRESSION_ZLIB},
        {"Sectors\\encrypted.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY, MPQ_COMPRESSION_ZLIB},
        {"Unit\\zlib.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT, MPQ_COMPRESSION_ZLIB},
        {"Unit\\stored.bin", bytes, MPQ_FILE_SINGLE_UNIT, 0},
        {"Stored\\plain.bin", bytes, 0, 0},
    };
    std::string why;
    if (ironquay::writers::write_mpq_stored(path, kinds, &why)) return true;
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mpq_seed_writer DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    using ironquay::writers::MpqFile;
    const std::vector<MpqFile> files = {
        MpqFile::text("World\\Maps\\Test\\Test.wdt", "tile"),
        MpqFile::text("Interface/Icons/Slash.txt", "slash"),
        MpqFile{"Textures\\Stone.blp", pattern(6000), true},
        MpqFile::text("empty.txt", ""),
    };
    bool ok = true;
    for (int format = 1; format <= 4; ++format) {
        std::string why;
        if (!ironquay::writers::write_mpq(dir + "/format" + std::to_string(format) + ".mpq", files, format, &why)) {
            std::fprintf(stderr, "format %d: %s\n", format, why.c_str());
            ok = false;
        }
    }
    if (!write_kinds(dir + "/kinds.mpq")) ok = false;
    return ok ? 0 : 1;
}
