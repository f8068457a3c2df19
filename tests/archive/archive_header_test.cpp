// The guard in front of the archive library: which headers it refuses before the library reads them, how
// archives of every format read once opened with format-1 reading, and which declared file sizes the
// stored bytes can hold.
#include "archive/archive_header.h"
#include "archive/archive_set.h"
#include "common/platform_paths.h"

#include "support/engine_values.h"
#include "support/writer_names.h"
#include "writers/mpq_maker.h"

#include <StormLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using ironquay::check_archive_file;
using ironquay::check_archive_header;
using ironquay::kMaxExpansion;
using ironquay::StoredFile;
using ironquay::stored_size_is_backed;
using ironquay::testing::MpqFile;
using ironquay::testing::ScratchDir;
using Bytes = std::vector<uint8_t>;

// Two sectors and more of bytes that every compression shrinks, but not to nothing.
std::vector<uint8_t> sample_file_bytes() {
    // Sized to spill over two 4096-byte sectors into a third, partly filled one, so a sector file
    // made from it needs several table offsets.
    std::vector<uint8_t> bytes(9000);
    // The first term repeats every 13 bytes and the second steps up by 3 every 1000, so there is
    // much to compress but no single run. At i = 1000 the value is 7000 % 13 + 3 = 6 + 3 = 9. The
    // largest possible value is 12 + 24 = 36, so the cast loses nothing.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7) % 13 + (i / 1000) * 3);
    return bytes;
}

// Writes in the host's byte order, which matches the little-endian header fields on a
// little-endian host. The copy goes through memcpy, so `at` needs no alignment.
void put_u32(Bytes &b, size_t at, uint32_t v) {
    // Grows the buffer when the field would pass its end, so a case may place a header without
    // sizing the buffer first. Existing bytes keep their values and new ones are zero.
    if (b.size() < at + 4) b.resize(at + 4);
    std::memcpy(&b[at], &v, 4);
}

// Touches two bytes only. The format at offset 12 and the sector shift at offset 14 share one
// 32-bit word, so a case can patch either after put_header and leave the other as it was.
void put_u16(Bytes &b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    std::memcpy(&b[at], &v, 2);
}

// A format-1 header at `at` with its tables' positions (relative to the header) and entry counts.
void put_header(Bytes &b, size_t at, uint32_t hash_pos, uint32_t hash_entries, uint32_t block_pos,
                uint32_t block_entries) {
    // Offsets 8 to 15 are not written here: in a zeroed buffer that leaves the format field at 0,
    // which means format 1, and the sector shift at 0, which means 512-byte sectors. Cases that
    // need something else patch those fields after this call.
    put_u32(b, at, ID_MPQ);
    put_u32(b, at + 4, 32);
    // The parameters pair each table's position with its count, but the header holds both
    // positions first (16 and 20) and then both counts (24 and 28).
    put_u32(b, at + 16, hash_pos);
    put_u32(b, at + 20, block_pos);
    put_u32(b, at + 24, hash_entries);
    put_u32(b, at + 28, block_entries);
}

// Checks bytes as a file of file_size bytes (at least the bytes themselves); what lies past the bytes
// cannot be read.
uint32_t check(const Bytes &b, uint64_t file_size = 0) {
    // With the default file_size of 0 the maximum picks the buffer's own size. A larger value
    // simulates a huge file without allocating it, as the 4 GiB cases need.
    return check_archive_header(std::max<uint64_t>(file_size, b.size()), [&b](uint64_t offset, void *out, size_t count) {
        // The offset is tested first so that the subtraction cannot wrap, and no sum of offset and
        // count is formed that could overflow. In a 512-byte buffer, 32 bytes at offset 500 fail
        // because only 12 remain.
        if (offset > b.size() || count > b.size() - offset) return false;
        std::memcpy(out, b.data() + offset, count);
        return true;
    });
}

// Each case builds a small image and states the error code check must return. A result of 0 means
// only that nothing is refused: it covers sound headers and also files where no header is found,
// which are left to the library.
TEST(ArchiveHeader, RefusesWhatFormatOneReadingCouldNotSurvive) {
    constexpr uint32_t kCorrupt = ERROR_FILE_CORRUPT, kForeign = ERROR_NOT_SUPPORTED;
    constexpr uint64_t k4GiB = uint64_t(1) << 32;
    struct Case {
        const char *what;
        Bytes bytes;
        uint32_t expected;
        // Zero means the file is as long as its bytes.
        uint64_t file_size = 0;
    };
    std::vector<Case> cases;
    // Takes `build` as a generic parameter so that each lambda can be passed directly. It receives
    // a zeroed buffer, so fields a case does not set read as 0.
    auto add = [&](const char *what, size_t size, uint32_t expected, auto build, uint64_t file_size = 0) {
        Bytes b(size, 0);
        build(b);
        // The builders may have grown the buffer past `size`; taking the maximum keeps what they
        // added, where a plain resize to `size` would cut it off.
        b.resize(std::max(b.size(), size));
        cases.push_back({what, b, expected, file_size});
    };
    // Tables.
    add("tables end exactly at the end of the file", 64 + 16 * 2 + 16, 0, [](Bytes &b) { put_header(b, 0, 64, 2, 96, 1); });
    // Table entries are 16 bytes, so four from offset 64 end at 128 in a file of 112 bytes. The
    // two entries of the case before end at 96, where its block table starts.
    add("hash table running one entry past the end", 64 + 16 * 2 + 16, kCorrupt,
        [](Bytes &b) { put_header(b, 0, 64, 4, 96, 1); });
    add("block table past the end", 128, kCorrupt, [](Bytes &b) { put_header(b, 0, 32, 1, 4096, 1); });
    // 0x4000000 entries of 16 bytes come to 0x40000000 bytes, so the count has to be multiplied
    // out in more than 32 bits or compared with care before any allocation is based on it.
    add("a gigabyte of hash table in 512 bytes", 512, kCorrupt, [](Bytes &b) { put_header(b, 0, 32, 0x4000000, 32, 1); });
    // 0xFFFFFFF0 + 16 is exactly 2^32, which is 0 in 32 bits. A sum kept in 32 bits would
    // therefore seem to end inside the file.
    add("positions that would wrap in 32 bits", 512, kCorrupt, [](Bytes &b) { put_header(b, 0, 0xFFFFFFF0u, 1, 32, 1); });
    // With zero entries there are no bytes to read, so the position is irrelevant, even
    // 0xFFFFFFFF.
    add("empty tables may point anywhere", 64, 0, [](Bytes &b) { put_header(b, 0, 0xFFFFFFFFu, 0, 9999, 0); });
    // Both tables end exactly at the file's end when measured from the header: 512 + 256 + 16 * 16
    // = 1024 and 512 + 480 + 2 * 16 = 1024.
    add("header after 512 bytes of other data, relative positions", 1024, 0,
        [](Bytes &b) { put_header(b, 512, 256, 16, 480, 2); });
    // From the header the hash table ends at 512 + 500 + 32 = 1044, past 1024. Measured from the
    // file start it would end at 532 and wrongly pass.
    add("header after other data, table measured from the file start would fit but does not", 1024, kCorrupt,
        [](Bytes &b) { put_header(b, 512, 500, 2, 32, 1); });
    // Where the library settles.
    add("a signature off the 512-byte grid is not a header", 1024, 0, [](Bytes &b) { put_header(b, 100, 32, 0x1000000, 32, 1); });
    // The second put_u32 lowers the header size at offset 4 from 32 to 16, so the search moves on
    // to offset 512. There, 0x1000000 entries ask for 256 MiB. A check that stopped at the first
    // signature would return 0.
    add("a header shorter than 32 bytes is passed over for the hostile one after it", 1024, kCorrupt, [](Bytes &b) {
        put_header(b, 0, 32, 1, 48, 1);
        put_u32(b, 4, 16);
        put_header(b, 512, 32, 0x1000000, 32, 1);
    });
    // The mirror of the case before: the header at 0 has its full 32 bytes, and its tables end at
    // 48 and 64. The search has to stop there, or the oversized table at 512 would turn the result
    // into corrupt.
    add("the first header settles it: a hostile one after a sound one is never read", 1024, 0, [](Bytes &b) {
        put_header(b, 0, 32, 1, 48, 1);
        put_header(b, 512, 32, 0x1000000, 32, 1);
    });
    // The signature at 512 is on the grid, but only 20 bytes follow from there and a header needs
    // 32. That is refused, not treated as a file without a header.
    add("a header cut short by the end of the file", 512 + 20, kCorrupt, [](Bytes &b) {
        put_u32(b, 512, ID_MPQ);
        put_u32(b, 516, 32);
    });
    // Offset 8 of the user-data block points to 700, which is off the 512-byte grid, so the
    // hostile header there can be reached only by following the block. The search goes on along
    // the grid and settles on the sound header at 1024.
    add("a user-data block is not followed, even to a hostile header", 2048, 0, [](Bytes &b) {
        put_u32(b, 0, ID_MPQ_USERDATA);
        put_u32(b, 4, 16);
        put_u32(b, 8, 700);
        put_header(b, 700, 32, 0x1000000, 32, 1);
        put_header(b, 1024, 32, 1, 64, 1);
    });
    // The pointer leads far past 1024 bytes, yet this is no error because it is not used. The
    // header at 512 decides, with its tables ending at 608 and 672.
    add("a user-data block pointing outside the file", 1024, 0, [](Bytes &b) {
        put_u32(b, 0, ID_MPQ_USERDATA);
        put_u32(b, 4, 16);
        put_u32(b, 8, 0x7FFFFFF0);
        put_header(b, 512, 32, 4, 96, 4);
    });
    // Finding no header is not a refusal here; the result is 0.
    add("no header at all", 4096, 0, [](Bytes &b) { b[0] = 'x'; });
    // Sector size.
    add("sector shift 15 (16 MiB sectors)", 128, 0, [](Bytes &b) { put_header(b, 0, 32, 1, 48, 1), put_u16(b, 14, 15); });
    // A sector is 512 << shift bytes: shift 15 gives 16 MiB and is the last one accepted, while 16
    // gives 32 MiB and is refused.
    add("sector shift 16", 128, kCorrupt, [](Bytes &b) { put_header(b, 0, 32, 1, 48, 1), put_u16(b, 14, 16); });
    // 512 << 23 is 2^32, which leaves 0 in 32 bits, a size no file can be divided by.
    add("sector shift 23 (a 32-bit sector size of 0)", 128, kCorrupt,
        [](Bytes &b) { put_header(b, 0, 32, 1, 48, 1), put_u16(b, 14, 23); });
    // The largest value of the field, far beyond the width of any integer that could be shifted by
    // it.
    add("sector shift 0xFFFF", 128, kCorrupt, [](Bytes &b) { put_header(b, 0, 32, 1, 48, 1), put_u16(b, 14, 0xFFFF); });
    // Formats.
    add("format 4 with extended-table fields of any value: its format-1 tables are read", 256, 0, [](Bytes &b) {
        // The tables sit right behind the 208-byte header and fill the file exactly: 208 + 2 * 16
        // = 240, then 240 + 16 = 256.
        put_header(b, 0, 208, 2, 240, 1);
        put_u32(b, 4, 208);
        // The format field counts from 0, so 3 stands for format 4 and 1 stands for format 2 in
        // the cases below.
        put_u16(b, 12, 3);
        // Fills the header from offset 32 up to the tables at 208. If the check used any of these
        // fields as a position or size, 0xFFFFFFF0 would put it outside the file and the result
        // would not be 0.
        for (size_t at = 32; at < 208; at += 4) put_u32(b, at, 0xFFFFFFF0u);
    });
    // The limit is measured from the header to the end of the file. With the header at 0 and a
    // file of 2^32 bytes the distance is exactly 4 GiB, the first one refused.
    add("format 2 with 4 GiB behind its header", 512, kForeign, [](Bytes &b) { put_header(b, 0, 32, 1, 48, 1), put_u16(b, 12, 1); },
        k4GiB);
    // Here the header is at 512, so the distance is 2^32 + 511 - 512 = 2^32 - 1, one byte below
    // the limit, although the file itself is longer than 4 GiB.
    add("format 2 with just under 4 GiB behind its header", 1024, 0,
        [](Bytes &b) { put_header(b, 512, 32, 1, 48, 1), put_u16(b, 512 + 12, 1); }, k4GiB + 511);
    // The same header as in the refused format 2 case but with the format field at 0, in a file of
    // 20 GiB: the distance limit does not apply to format 1.
    add("format 1 reads its 32-bit positions in any file", 512, 0, [](Bytes &b) { put_header(b, 0, 32, 1, 48, 1); }, 5 * k4GiB);
    // The search meets the foreign signature at 0 before the sound header at 512, so it refuses
    // with the foreign code and not the corrupt one. The next case swaps the order, and the header
    // found first ends the search.
    add("a foreign derivative signature before any header", 1024, kForeign, [](Bytes &b) {
        put_u32(b, 0, ID_MPK);
        put_header(b, 512, 32, 1, 48, 1);
    });
    add("a foreign signature after the header is only data", 1024, 0, [](Bytes &b) {
        put_header(b, 0, 32, 1, 48, 1);
        put_u32(b, 512, ID_MPK);
    });

    for (const Case &c : cases) {
        // Names the case in a failure message; since the check below is an EXPECT, the remaining
        // cases still run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.bytes, c.file_size), c.expected);
    }
}

// Every name of the archive with its bytes, as the set reads them.
std::vector<std::pair<std::string, std::string>> contents_of(const ironquay::ArchiveSet &archives) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string &name : archives.list_files("*")) {
        // A fresh vector for each name matters: the set does not ask for memory for an empty file,
        // so a shared one would still hold the bytes of the file before.
        std::vector<uint8_t> memory;
        ironquay::Messages messages;
        const bool read = archives.read_file(
            name,
            [&memory](size_t size) {
                memory.assign(size, 0);
                return memory.data();
            },
            messages);
        // A failed read gets a marker text, so it cannot be mistaken for a file that is really
        // empty.
        out.emplace_back(name, read ? std::string(memory.begin(), memory.end()) : "<unread>");
    }
    // Sorts by bytes, which gives the callers a fixed order whatever the archive's own is:
    // "(listfile)" comes first, and upper case comes before lower case.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ArchiveHeader, ArchivesOfEveryFormatTheWritersMakeOpenAndReadWhole) {
    ScratchDir dir;
    std::string pattern(9000, '\0');
    // Repeats every 251 bytes, a length that does not divide a sector, so sectors differ from each
    // other and swapped ones would show in the comparison.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 31 % 251);
    const std::vector<MpqFile> files = {
        MpqFile::text("World\\Maps\\Test\\Test.wdt", "tile"),
        MpqFile::text("Interface/Icons/Slash.txt", "slash"),
        MpqFile::text("Textures\\Stone.blp", pattern, true),
        MpqFile::text("Sound\\Raw.wav", pattern),
        MpqFile::text("empty.txt", ""),
    };
    // Listed in the order contents_of sorts, so that entries can be compared by position. The
    // first entry's text is not compared as a whole, only line by line.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"(listfile)", "World\\Maps\\Test\\Test.wdt\r\nInterface/Icons/Slash.txt\r\nTextures\\Stone.blp\r\n"
                       "Sound\\Raw.wav\r\nempty.txt\r\n"},
        {"Interface/Icons/Slash.txt", "slash"},
        {"Sound\\Raw.wav", pattern},
        {"Textures\\Stone.blp", pattern},
        {"World\\Maps\\Test\\Test.wdt", "tile"},
        {"empty.txt", ""},
    };
    for (int format = 1; format <= 4; ++format) {
        SCOPED_TRACE(format);
        const std::string path = dir / ("f" + std::to_string(format) + ".mpq");
        ASSERT_TRUE(ironquay::testing::write_mpq(path, files, format));
        // The check on its own first: it must let through what the writers make before
        // open_archive is tried on the same file.
        EXPECT_EQ(check_archive_file(path), 0u);
        ironquay::ArchiveSet archives;
        ironquay::Messages messages;
        ASSERT_TRUE(archives.open_archive(path, 1, messages));
        std::vector<std::pair<std::string, std::string>> read = contents_of(archives);
        // The writers order a listfile's names their own way; which names it holds is what counts.
        ASSERT_EQ(read.size(), expected.size());
        std::string listed = read[0].second;
        EXPECT_EQ(read[0].first, "(listfile)");
        // Starts at 1 because the listfile does not name itself. Searching with the line ending
        // attached makes sure that the name ends there and is not just the start of a longer one.
        for (size_t i = 1; i < expected.size(); ++i) {
            EXPECT_NE(listed.find(expected[i].first + "\r\n"), std::string::npos) << expected[i].first;
        }
        // Skips the listfile on both sides. The ASSERT on equal sizes above is what keeps this
        // form of std::equal from reading past the end of `expected`.
        EXPECT_TRUE(std::equal(read.begin() + 1, read.end(), expected.begin() + 1));
        // Names are looked up as format-1 tables hash them: case aside, a '/' finds a '\'.
        EXPECT_TRUE(archives.has_file("world/maps/test/test.wdt"));
        // This file was stored with '/' in its name, and asking with '/' finds it. Asking with '\'
        // does not, so the conversion works in one direction only.
        EXPECT_TRUE(archives.has_file("INTERFACE/ICONS/SLASH.TXT"));
        EXPECT_FALSE(archives.has_file("Interface\\Icons\\Slash.txt"));
        EXPECT_TRUE(messages.empty());
    }
}

// A client's later-format archives hold tens of thousands of names: a listfile past the 256 KiB the library
// allows an archive it counts as malformed (format-1 reading of a later format) still names every file.
TEST(ArchiveHeader, EveryNameOfALargeListfileAttachesWhateverTheFormat) {
    ScratchDir dir;
    std::vector<MpqFile> files;
    for (int i = 0; i < 11000; ++i) { // 11000 listfile lines of 26 bytes: about 280 KiB
        // Each name has 24 characters plus the terminating zero, so 32 bytes are enough.
        char name[32];
        std::snprintf(name, sizeof(name), "World\\Tiles\\T_%06d.txt", i);
        files.push_back(MpqFile::text(name, "x"));
    }
    // Format 1 is the control, read as what it is; format 2 is the later format read as format 1.
    // Both must give the same result.
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        const std::string path = dir / ("large" + std::to_string(format) + ".mpq");
        ASSERT_TRUE(ironquay::testing::write_mpq(path, files, format));
        ironquay::ArchiveSet archives;
        ironquay::Messages messages;
        ASSERT_TRUE(archives.open_archive(path, 1, messages));
        const std::vector<std::string> names = archives.list_files("World\\Tiles\\*");
        ASSERT_EQ(names.size(), files.size());
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ(names.front().rfind("World\\Tiles\\T_", 0), 0u) << names.front();
        // The library invents names such as File00000001.xxx for entries that no listfile names.
        // None may be left, which shows that the whole listfile was used.
        EXPECT_EQ(archives.list_files("File*").size(), 0u);
        EXPECT_TRUE(messages.empty());
    }
}

// The checks before a read look at sector tables, compression bytes, keys and bzip2 streams: every way the
// library stores a file still reads whole, and extracts.
TEST(ArchiveHeader, EveryStorageKindReadsWholeThroughTheChecks) {
    ScratchDir dir;
    const std::vector<uint8_t> bytes = sample_file_bytes();
    // Runs of zeros between the bytes, which sparse compression stores as counts.
    std::vector<uint8_t> sparse = bytes;
    // Zeroes every second run of 600 bytes: 600 to 1199, 1800 to 2399 and so on.
    for (size_t i = 0; i < sparse.size(); ++i)
        if ((i / 600) % 2 == 1) sparse[i] = 0;
    using ironquay::testing::MpqStoredFile;
    // Each entry gives name, contents, storage flags and compression mask. Imploding is chosen by
    // its flag and writes no compression byte, so its mask is 0, while PKWARE under
    // MPQ_FILE_COMPRESS does carry one. The one-byte unit is flagged as compressed although one
    // byte cannot shrink.
    const std::vector<MpqStoredFile> kinds = {
        {"Sectors\\zlib.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB},
        {"Sectors\\bzip2.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_BZIP2},
        {"Sectors\\implode.bin", bytes, MPQ_FILE_IMPLODE, 0},
        {"Sectors\\pkware.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_PKWARE},
        {"Sectors\\checksums.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_SECTOR_CRC, MPQ_COMPRESSION_BZIP2},
        {"Sectors\\encrypted.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED, MPQ_COMPRESSION_BZIP2},
        {"Sectors\\fixed-key.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY,
         MPQ_COMPRESSION_ZLIB},
        {"Sectors\\stored.bin", bytes, 0, 0},
        {"Sectors\\stored-encrypted.bin", bytes, MPQ_FILE_ENCRYPTED, 0},
        {"Unit\\zlib.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT, MPQ_COMPRESSION_ZLIB},
        {"Unit\\bzip2-encrypted.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT | MPQ_FILE_ENCRYPTED,
         MPQ_COMPRESSION_BZIP2},
        {"Unit\\stored.bin", bytes, MPQ_FILE_SINGLE_UNIT, 0},
        {"Unit\\one-byte.bin", {42}, MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT, MPQ_COMPRESSION_BZIP2},
        {"Sectors\\sparse.bin", sparse, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_SPARSE},
        {"Sectors\\sparse-zlib.bin", sparse, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_ZLIB},
        {"Unit\\sparse-bzip2.bin", sparse, MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT,
         MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_BZIP2},
    };
    const std::string path = dir / "kinds.mpq";
    std::string why;
    ASSERT_TRUE(ironquay::testing::write_mpq_stored(path, kinds, &why)) << why;

    ironquay::ArchiveSet archives;
    ironquay::Messages messages;
    ASSERT_TRUE(archives.open_archive(path, 1, messages));
    for (const MpqStoredFile &kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<uint8_t> memory;
        EXPECT_TRUE(archives.read_file(
            kind.name,
            [&memory](size_t size) {
                memory.assign(size, 0);
                return memory.data();
            },
            messages));
        EXPECT_EQ(memory, kind.bytes);
    }
    // Each kind, the listfile and the attributes file.
    EXPECT_EQ(archives.list_files("*").size(), kinds.size() + 2);
    // The pattern leaves out the listfile and the attributes file, so the count is that of `kinds`
    // alone.
    EXPECT_EQ(archives.extract_files("*.bin", dir / "out", messages).written, static_cast<int32_t>(kinds.size()));
    // The same list was passed to all the reads above, so a single message, the extraction's
    // summary, also shows that no read reported anything.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].channel, ironquay::Channel::print);
}

// What the library itself reads of a file, opened as the set opens archives: the reference for sound,
// whose ADPCM loses detail on the way in.
std::vector<uint8_t> library_read(const std::string &path, const std::string &name) {
    // Forcing format 1 makes the library use the same tables as the set does; reading a later
    // format natively would not be a fair reference.
    constexpr DWORD kFlags = MPQ_OPEN_READ_ONLY | MPQ_OPEN_FORCE_MPQ_V1;
    HANDLE archive = nullptr;
    HANDLE file = nullptr;
    std::vector<uint8_t> bytes;
    // Any failure gives an empty vector. The caller also compares the size with the original's, so
    // two failed reads cannot pass as equal.
    if (!SFileOpenArchive(ironquay::native_path(path).c_str(), 0, kFlags, &archive)) return bytes;
    if (SFileOpenFileEx(archive, name.c_str(), 0, &file)) {
        bytes.resize(SFileGetFileSize(file, nullptr));
        DWORD read = 0;
        // A short read counts as a failure too, and its partial bytes are dropped.
        if (!SFileReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())
            bytes.clear();
        // The file handle belongs to the archive, so it is closed first.
        SFileCloseFile(file);
    }
    SFileCloseArchive(archive);
    return bytes;
}

// Sound as the library writes it: its adder puts a wave's first sector in losslessly and the rest as ADPCM,
// mono or stereo by the wave's header, under Huffman; its file writer makes every sector ADPCM under
// Huffman; Huffman alone is lossless. The Huffman check before each read lets all of them through, and
// they read exactly as the library reads them.
TEST(ArchiveHeader, SoundTheLibraryWritesReadsAsTheLibraryReadsIt) {
    ScratchDir dir;
    using ironquay::testing::MpqAddedFile;
    using ironquay::testing::MpqStoredFile;
    using ironquay::testing::wave_file_bytes;
    const std::vector<uint8_t> mono = wave_file_bytes(12000, 1);
    const std::vector<uint8_t> stereo = wave_file_bytes(6000, 2);
    const std::vector<uint8_t> text = sample_file_bytes();
    // Also used for the mono wave, since the adder goes by the wave's header and not by the kind
    // of ADPCM named here.
    const uint32_t wave = MPQ_COMPRESSION_ADPCM_STEREO | MPQ_COMPRESSION_HUFFMANN;
    const std::vector<MpqAddedFile> added = {
        {"Sound\\Mono.wav", mono, MPQ_FILE_COMPRESS, wave},
        {"Sound\\Stereo.wav", stereo, MPQ_FILE_COMPRESS, wave},
        {"Sound\\Encrypted.wav", stereo, MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED, wave},
        {"Data\\Huffman.bin", text, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_HUFFMANN},
    };
    // The file writer applies the mask it is given, so here the mono and the stereo wave each need
    // their own ADPCM flag.
    const std::vector<MpqStoredFile> written = {
        {"Sound\\Mono.wav", mono, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_HUFFMANN},
        {"Sound\\Stereo.wav", stereo, MPQ_FILE_COMPRESS | MPQ_FILE_SECTOR_CRC,
         MPQ_COMPRESSION_ADPCM_STEREO | MPQ_COMPRESSION_HUFFMANN},
        {"Data\\Huffman.bin", text, MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED, MPQ_COMPRESSION_HUFFMANN},
    };
    std::string why;
    ASSERT_TRUE(ironquay::testing::write_mpq_added(dir / "added.mpq", added, &why)) << why;
    ASSERT_TRUE(ironquay::testing::write_mpq_stored(dir / "written.mpq", written, &why)) << why;

    const struct {
        std::string archive;
        std::string name;
        // Refers to the vectors above without copying them, so they have to outlive this table.
        const std::vector<uint8_t> &original;
        bool lossless;
    } cases[] = {
        {"added.mpq", "Sound\\Mono.wav", mono, false},   {"added.mpq", "Sound\\Stereo.wav", stereo, false},
        {"added.mpq", "Sound\\Encrypted.wav", stereo, false}, {"added.mpq", "Data\\Huffman.bin", text, true},
        {"written.mpq", "Sound\\Mono.wav", mono, false}, {"written.mpq", "Sound\\Stereo.wav", stereo, false},
        {"written.mpq", "Data\\Huffman.bin", text, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive + " " + c.name);
        const std::string path = dir / c.archive;
        // A new set for each case, because both archives hold the same names and a shared set
        // would have two candidates for each.
        ironquay::ArchiveSet archives;
        ironquay::Messages messages;
        ASSERT_TRUE(archives.open_archive(path, 1, messages));
        std::vector<uint8_t> memory;
        ASSERT_TRUE(archives.read_file(
            c.name,
            [&memory](size_t size) {
                memory.assign(size, 0);
                return memory.data();
            },
            messages));
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(memory, library_read(path, c.name));
        // Fatal on purpose: with a wrong size, the comparison below would report a difference and
        // so pass for the lossy files without ADPCM having been shown.
        ASSERT_EQ(memory.size(), c.original.size());
        // ADPCM was really applied: it does not give the samples back exactly.
        EXPECT_EQ(memory == c.original, c.lossless);
    }
}

// Format-1 reading has no LZMA, and the library aborts the process on a part that names it (the same byte
// as bzip2 and zlib together): such files are read errors, and the archive's other files still read.
TEST(ArchiveHeader, FilesPackedWithLzmaAreReadErrorsNotAborts) {
    ScratchDir dir;
    const std::vector<uint8_t> bytes = sample_file_bytes();
    using ironquay::testing::MpqStoredFile;
    // Covers both layouts, since a sector file and a single unit keep their compression bytes in
    // different places. The zlib file is the one that must stay readable.
    const std::vector<MpqStoredFile> files = {
        {"Sectors\\lzma.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_LZMA},
        {"Unit\\lzma.bin", bytes, MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT, MPQ_COMPRESSION_LZMA},
        {"Sectors\\zlib.bin", bytes, MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB},
    };
    const std::string path = dir / "lzma.mpq";
    std::string why;
    ASSERT_TRUE(ironquay::testing::write_mpq_stored(path, files, &why)) << why;

    ironquay::ArchiveSet archives;
    ironquay::Messages messages;
    ASSERT_TRUE(archives.open_archive(path, 1, messages));
    std::vector<uint8_t> memory;
    // Replaces the whole content on each call, so bytes left by an earlier read cannot make the
    // final comparison pass.
    const auto into_memory = [&memory](size_t size) {
        memory.assign(size, 0);
        return memory.data();
    };
    EXPECT_FALSE(archives.read_file("Sectors\\lzma.bin", into_memory, messages));
    EXPECT_FALSE(archives.read_file("Unit\\lzma.bin", into_memory, messages));
    ASSERT_TRUE(archives.read_file("Sectors\\zlib.bin", into_memory, messages));
    EXPECT_EQ(memory, bytes);
    // One message for each refused file in the order of the calls, and none from the zlib read
    // between them and this check.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "MPQManager: read error on Sectors\\lzma.bin");
    EXPECT_EQ(messages[1].text, "MPQManager: read error on Unit\\lzma.bin");
}

TEST(ArchiveHeader, AnArchiveWithItsHashTableDeclaredTooLongIsRefusedWithTheOpenWarning) {
    ScratchDir dir;
    for (int format : {1, 2}) {
        const std::string path = dir / ("f" + std::to_string(format) + ".mpq");
        ASSERT_TRUE(ironquay::writers::write_mpq(
            path, {MpqFile::text("a\\b.txt", "hello"), MpqFile::text("c.bin", std::string(5000, 'x'), true)}, format));
        // Opening for both reading and writing keeps the file's content; opening for output alone
        // would truncate it.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // 2^20 entries of 16 bytes make a table of 16 MiB, far more than this small archive holds.
        const uint32_t huge = 1u << 20;
        // The header is at the file's start, so 24 is the hash table's entry count, the same field
        // put_header writes.
        file.seekp(24);
        file.write(reinterpret_cast<const char *>(&huge), 4);
        // Closed before the archive is opened, because the change may still be in the stream's
        // buffer until then.
        file.close();

        ironquay::ArchiveSet archives;
        ironquay::Messages messages;
        EXPECT_FALSE(archives.open_archive(path, 1, messages));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].channel, ironquay::Channel::warning);
        EXPECT_EQ(messages[0].text, "MPQManager: failed to open " + path + " (error " + std::to_string(ERROR_FILE_CORRUPT) + ")");
        // A refused archive leaves no entry in the set.
        EXPECT_EQ(archives.size(), 0u);
    }
    // A file that is not there is not refused by the check; 0 says only that it found no header to
    // object to.
    EXPECT_EQ(check_archive_file(dir / "missing.mpq"), 0u);
}

// Compressed sectors start with a table of 4-byte offsets, one per sector plus one for the end. A
// size of 8192 in 4096-byte sectors needs 3 offsets, or 12 bytes; 8193 needs a third sector and so
// 16. In the 16 MiB case one sector is enough and its 8-byte table fits, so only the expansion
// limit can refuse it. A sector size of 0 must give false and not a division by zero.
TEST(ArchiveHeader, DeclaredSizesMustBeHeldByTheStoredBytes) {
    constexpr uint32_t kSectors = MPQ_FILE_COMPRESS, kUnit = MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT;
    struct Case {
        const char *what;
        StoredFile file;
        bool backed;
    };
    // archive size, data at, stored size, size, flags, sector size
    const Case cases[] = {
        {"stored as is, whole", {1000, 32, 500, 500, 0, 4096}, true},
        {"stored as is, ending at the end of the archive", {1000, 500, 500, 500, 0, 4096}, true},
        {"stored bytes running past the end of the archive", {1000, 501, 500, 500, 0, 4096}, false},
        {"stored bytes starting past the end", {1000, 2000, 0, 0, 0, 4096}, true},
        {"stored as is, declaring more than it stores", {1000, 32, 500, 501, 0, 4096}, false},
        {"a 2 GiB file stored as is in 600 bytes", {600, 32, 500, 0x7FFFFFFF, 0, 4096}, false},
        {"an empty file with nothing stored", {1000, 32, 0, 0, kSectors, 4096}, true},
        {"a file with nothing stored", {1000, 32, 0, 1, kSectors, 4096}, false},
        {"sectors: table of 3 offsets in 12 stored bytes", {1000, 32, 12, 8192, kSectors, 4096}, true},
        {"sectors: table of 3 offsets in 11 stored bytes", {1000, 32, 11, 8192, kSectors, 4096}, false},
        {"sectors: one byte more needs a fourth offset", {1000, 32, 12, 8193, kSectors, 4096}, false},
        {"imploded sectors count the same", {1000, 32, 11, 8192, MPQ_FILE_IMPLODE, 4096}, false},
        {"sectors: 16 MiB sectors still stop at the expansion limit", {1 << 20, 32, 100, 100 * 4096 + 1, kSectors, 1 << 24}, false},
        {"one unit, at the expansion limit", {1 << 20, 32, 100, 100 * uint32_t(kMaxExpansion), kUnit, 4096}, true},
        {"one unit, past the expansion limit", {1 << 20, 32, 100, 100 * uint32_t(kMaxExpansion) + 1, kUnit, 4096}, false},
        {"one unit stored as is, declaring more", {1000, 32, 100, 101, MPQ_FILE_SINGLE_UNIT, 4096}, false},
        {"one unit, 2 GiB from 600 bytes", {600, 32, 500, 0x7FFFFFFF, kUnit, 4096}, false},
        {"no sector size", {1000, 32, 500, 600, kSectors, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stored_size_is_backed(c.file), c.backed);
    }
}

// A file rewritten to declare 2 GiB is refused before any memory is asked for, by read and extract. Older
// releases of the archive library list the entry and the read is refused; newer ones drop it at open.
TEST(ArchiveHeader, AFileDeclaringMoreThanItStoresGetsNoMemoryAndIsNotExtracted) {
    ScratchDir dir;
    const std::string path = dir / "lying.mpq";
    ASSERT_TRUE(ironquay::testing::write_mpq(path, {MpqFile::text("Big.bin", std::string(3000, 'b'))}));
    // The header and tables stay sound, so the archive still opens; only the size recorded for
    // this one file is false.
    ASSERT_TRUE(ironquay::testing::set_recorded_file_size(path, 3000, 0x7FFFFFFE));
    ironquay::ArchiveSet archives;
    ironquay::Messages messages;
    ASSERT_TRUE(archives.open_archive(path, 1, messages));

    // Changes only if the set calls the destination, so 0 afterwards proves that the refusal came
    // before any request for memory.
    size_t asked = 0;
    EXPECT_FALSE(archives.read_file("Big.bin", [&asked](size_t size) { asked = size; return nullptr; }, messages));
    EXPECT_EQ(asked, 0u);
    EXPECT_FALSE(archives.extract_file("Big.bin", dir / "out/Big.bin", messages));
    // The pattern extraction must come to the same result as the two direct calls, with nothing
    // written.
    EXPECT_EQ(archives.extract_files("*.bin", dir / "all", messages).written, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/Big.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "all/Big.bin"));
    // Newer releases of the archive library drop the lying entry from their tables, older ones list it; either
    // way it is refused, never read, and nothing is written.
    const std::string why = ": its stored bytes cannot hold its size";
    if (archives.has_file("Big.bin")) {
        // One message each from the read, the single extraction and the pattern extraction, and a
        // fourth whose text is not checked. Only extraction gives the reason; the read reports a
        // plain read error.
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0].text, "MPQManager: read error on Big.bin");
        EXPECT_EQ(messages[1].text, "MPQManager: failed to extract Big.bin" + why);
        EXPECT_EQ(messages[2].text, "MPQManager: failed to extract Big.bin" + why);
    } else {
        // Only the two calls by name are sure to report a missing file. What the pattern
        // extraction says when nothing matches is left open, hence the lower bound.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0].text, "MPQManager: file not found: Big.bin");
        EXPECT_EQ(messages[1].text, "MPQManager: file not found: Big.bin");
    }
}

} // namespace
