#pragma once
// Builds real MPQ archives through StormLib's write API, and damages their tables on request.
#include <cstdint>
#include <string>
#include <vector>

namespace ironquay::writers {

// One file to store: its name inside the archive (as a rule with backslashes, e.g.
// "World\\Maps\\Continent\\Continent_32_48.adt"), its bytes, and whether it is zlib-compressed.
struct MpqFile {
    std::string name;
    std::vector<uint8_t> bytes;
    bool compressed = false;

    static MpqFile text(const std::string &name, const std::string &contents, bool compressed = false) {
        return MpqFile{name, std::vector<uint8_t>(contents.begin(), contents.end()), compressed};
    }
};

// size bytes of text-like filler, different for every seed: a small alphabet in short runs, so zlib has
// real work and a realistic ratio.
std::vector<uint8_t> text_like_bytes(size_t size, uint32_t seed = 0);

// Writes a new archive at path (UTF-8; missing parent folders are created, an existing file is
// replaced) holding files in order plus a (listfile), so that searches see the names. format_version
// is 1 to 4 (the client's own archives are 1 and 2). A later file with the same name replaces an
// earlier one; within one archive names compare without regard to case. Returns false, with the reason
// in *why when given, if anything fails.
bool write_mpq(const std::string &path, const std::vector<MpqFile> &files, int format_version = 1,
               std::string *why = nullptr);

// A file stored with the archive library's own storage flags (MPQ_FILE_*) and, for MPQ_FILE_COMPRESS,
// compression mask (MPQ_COMPRESSION_*): for archives that store files every way the library can.
struct MpqStoredFile {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    uint32_t compression = 0;
    uint16_t locale = 0; // the locale id the entry is stored under; 0 is the neutral one
};

// Writes a new format-1 archive at path holding files, a (listfile) and an (attributes) file. Returns false,
// with the reason in *why when given, if anything fails.
bool write_mpq_stored(const std::string &path, const std::vector<MpqStoredFile> &files, std::string *why = nullptr);

// The archive library's mark for "the later sectors are compressed as the first" (MPQ_COMPRESSION_NEXT_SAME).
constexpr uint32_t kSameCompression = 0xFFFFFFFFu;

// A file put in from disk by the archive library's own adder, the way it adds what it is given: its storage
// flags (MPQ_FILE_*), the compressions of its first sector and of the others. Sound goes in with ADPCM and
// Huffman: the library's wave adder asks for stereo ADPCM and Huffman at its medium and low qualities.
struct MpqAddedFile {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    uint32_t compression = 0;
    uint32_t next_compression = kSameCompression;
};

// Writes a new format-1 archive at path holding files, added as above, and a (listfile). Returns false, with
// the reason in *why when given, if anything fails.
bool write_mpq_added(const std::string &path, const std::vector<MpqAddedFile> &files, std::string *why = nullptr);

// A sound file: a RIFF WAVE of frames 16-bit PCM frames of a tone, channels samples a frame. The library's
// adder reads the channel count from its header to choose mono or stereo ADPCM.
std::vector<uint8_t> wave_file_bytes(size_t frames, int channels);

// Puts a user-data block holding user_data in front of the archive at path, padded so that the archive
// header lands on a multiple of 512, as replays and maps carry one. The archive's own positions are
// relative to its header and stay valid.
bool prepend_user_data(const std::string &path, const std::vector<uint8_t> &user_data, std::string *why = nullptr);

// Rewrites, in a format-1 or format-2 archive made by write_mpq, the file size that the block table
// records for each file whose recorded size is recorded_size, leaving its data alone: the file then
// claims more (or fewer) bytes than it holds. Returns false when no entry matched or the archive is not
// one this can edit.
bool set_recorded_file_size(const std::string &path, uint32_t recorded_size, uint32_t new_size);

// Decrypts (encrypt false) or encrypts, in place, the hash and block tables of the archive in bytes: those
// of the header a format-1 reader settles on (the first 512-byte-aligned 'MPQ\x1A' with a header size of
// at least 32), as far as they lie within the bytes. Lets tools edit table entries as plain numbers.
void crypt_mpq_tables(uint8_t *bytes, size_t size, bool encrypt);

} // namespace ironquay::writers
