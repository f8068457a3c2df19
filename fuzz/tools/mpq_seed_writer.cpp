// Writes the archive fuzz target's seeds into a folder: small archives of formats 1 to 4; one that stores
// its files every way the library reads (sectors or one unit, zlib, bzip2, implode, stored, encrypted,
// with sector checksums, with attributes); and one with every compression the library writes, sound as
// its wave adder stores it (ADPCM, mono and stereo, under Huffman) among them, once more behind a
// user-data block as replays and maps carry one.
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

// Filler with long runs of zeros, which the library's sparse compression is for.
std::vector<uint8_t> sparse_pattern(size_t size) {
    std::vector<uint8_t> bytes = pattern(size);
    for (size_t i = 0; i < size; ++i)
        if ((i / 700) % 2 == 1) bytes[i] = 0;
    return bytes;
}

// Each compression, and each combination, the library's writer makes. Sound goes in as its wave adder
// puts it (the first sector as losslessly as it can, the others ADPCM, mono or stereo by the header, under
// Huffman) and, in a second archive, as its file writer does (every sector ADPCM under Huffman).
bool write_compressions(const std::string &path, const std::string &written_path) {
    using ironquay::writers::MpqAddedFile;
    using ironquay::writers::MpqStoredFile;
    const std::vector<uint8_t> bytes = pattern(5000);
    const std::vector<uint8_t> sparse = sparse_pattern(5000);
    const std::vector<uint8_t> mono = ironquay::writers::wave_file_bytes(2500, 1);
    const std::vector<uint8_t> stereo = ironquay::writers::wave_file_bytes(1250, 2);
    const uint32_t wave = MPQ_COMPRESSION_ADPCM_STEREO | MPQ_COMPRESSION_HUFFMANN; // the adder picks mono or stereo
    const std::vector<MpqAddedFile> added = {
        {"Sound\\mono.wav", mono, MPQ_FILE_COMPRESS, wave},
        {"Sound\\stereo.wav", stereo, MPQ_FILE_COMPRESS, wave},
        {"Sound\\encrypted.wav", stereo, MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED, wave},
        {"Data\\huffman.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_HUFFMANN},
        {"Data\\pkware.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_PKWARE},
        {"Data\\bzip2.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT, MPQ_COMPRESSION_BZIP2},
        {"Data\\zlib.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_SECTOR_CRC, MPQ_COMPRESSION_ZLIB},
        {"Data\\sparse.bin", sparse, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_SPARSE},
        {"Data\\sparse-zlib.bin", sparse, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_ZLIB},
        {"Data\\sparse-bzip2.bin", sparse, MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT,
         MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_BZIP2},
    };
    const std::vector<MpqStoredFile> written = {
        {"Sound\\written-mono.wav", mono, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_HUFFMANN},
        {"Sound\\written-stereo.wav", stereo, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ADPCM_STEREO | MPQ_COMPRESSION_HUFFMANN},
    };
    std::string why;
    if (ironquay::writers::write_mpq_added(path, added, &why) &&
        ironquay::writers::write_mpq_stored(written_path, written, &why))
        return true;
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
    if (!write_compressions(dir + "/compressions.mpq", dir + "/sound-written.mpq")) ok = false;
    // The same archive behind a user-data block.
    const std::string behind = dir + "/compressions-user-data.mpq";
    std::error_code ec;
    std::filesystem::copy_file(dir + "/compressions.mpq", behind, std::filesystem::copy_options::overwrite_existing, ec);
    std::string why;
    if (ec || !ironquay::writers::prepend_user_data(behind, pattern(60), &why)) {
        std::fprintf(stderr, "user data: %s\n", ec ? ec.message().c_str() : why.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}
