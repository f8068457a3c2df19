// The pre-open look at an archive's header: tables that do not lie within the
// file are refused.
#include "archive/archive_header.h"

#include "support/engine_values.h"
#include "writers/mpq_maker.h"

#include <StormLib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using ironquay::check_archive_file_tables;
using ironquay::check_archive_tables;
using Bytes = std::vector<uint8_t>;

void put_u32(Bytes &b, size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    std::memcpy(&b[at], &v, 4);
}

// A format-1 header at `at` with its tables' positions (relative to the header)
// and entry counts.
void put_header(Bytes &b, size_t at, uint32_t hash_pos, uint32_t hash_entries, uint32_t block_pos,
                uint32_t block_entries) {
    put_u32(b, at, ID_MPQ);
    put_u32(b, at + 4, 32);
    put_u32(b, at + 16, hash_pos);
    put_u32(b, at + 20, block_pos);
    put_u32(b, at + 24, hash_entries);
    put_u32(b, at + 28, block_entries);
}

uint32_t check(const Bytes &b) {
    return check_archive_tables(b.size(), [&b](uint64_t offset, void *out, size_t count) {
        if (offset > b.size() || count > b.size() - offset)
            return false;
        std::memcpy(out, b.data() + offset, count);
        return true;
    });
}

TEST(ArchiveHeader, TablesMustLieWithinTheFile) {
    struct Case {
        const char *what;
        Bytes bytes;
        bool refused;
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, size_t size, bool refused, auto build) {
        Bytes b(size, 0);
        build(b);
        b.resize(std::max(b.size(), size));
        cases.push_back({what, b, refused});
    };
    add("tables end exactly at the end of the file", 64 + 16 * 2 + 16, false,
        [](Bytes &b) { put_header(b, 0, 64, 2, 96, 1); });
    add("hash table running one entry past the end", 64 + 16 * 2 + 16, true,
        [](Bytes &b) { put_header(b, 0, 64, 4, 96, 1); });
    add("block table past the end", 128, true, [](Bytes &b) { put_header(b, 0, 32, 1, 4096, 1); });
    add("a gigabyte of hash table in 512 bytes", 512, true, [](Bytes &b) { put_header(b, 0, 32, 0x4000000, 32, 1); });
    add("positions that would wrap in 32 bits", 512, true, [](Bytes &b) { put_header(b, 0, 0xFFFFFFF0u, 1, 32, 1); });
    add("empty tables may point anywhere", 64, false, [](Bytes &b) { put_header(b, 0, 0xFFFFFFFFu, 0, 9999, 0); });
    add("header after 512 bytes of other data, relative positions", 1024, false,
        [](Bytes &b) { put_header(b, 512, 256, 16, 480, 2); });
    add("header after other data, table measured from the file start would fit "
        "but does not",
        1024, true, [](Bytes &b) { put_header(b, 512, 500, 2, 32, 1); });
    add("a user-data block pointing at a hostile header", 2048, true, [](Bytes &b) {
        put_u32(b, 0, ID_MPQ_USERDATA);
        put_u32(b, 8, 700);
        put_header(b, 700, 32, 0x1000000, 32, 1);
        put_header(b, 1024, 32, 1, 64, 1);
    });
    add("a user-data block pointing at a sound header", 2048, false, [](Bytes &b) {
        put_u32(b, 0, ID_MPQ_USERDATA);
        put_u32(b, 8, 512);
        put_header(b, 512, 32, 4, 96, 4);
    });
    add("no header at all", 4096, false, [](Bytes &b) { b[0] = 'x'; });
    add("a signature off the 512-byte grid is not a header", 1024, false,
        [](Bytes &b) { put_header(b, 100, 32, 0x1000000, 32, 1); });

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.bytes), c.refused ? uint32_t(ERROR_FILE_CORRUPT) : 0u);
    }
}

TEST(ArchiveHeader, ArchivesTheLibraryWritesPass) {
    ironquay::testing::ScratchDir dir;
    for (int format : {1, 2}) {
        const std::string path = dir / ("f" + std::to_string(format) + ".mpq");
        ASSERT_TRUE(
            ironquay::writers::write_mpq(path,
                                         {ironquay::writers::MpqFile::text("a\\b.txt", "hello"),
                                          ironquay::writers::MpqFile::text("c.bin", std::string(5000, 'x'), true)},
                                         format));
        EXPECT_EQ(check_archive_file_tables(path), 0u) << format;

        // The same archive with its hash table declared a million entries long is
        // refused.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const uint32_t huge = 1u << 20;
        file.seekp(24);
        file.write(reinterpret_cast<const char *>(&huge), 4);
        file.close();
        EXPECT_EQ(check_archive_file_tables(path), uint32_t(ERROR_FILE_CORRUPT)) << format;
    }
    EXPECT_EQ(check_archive_file_tables(dir / "missing.mpq"), 0u);
}

} // namespace
