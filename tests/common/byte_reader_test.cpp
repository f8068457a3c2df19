// The bounds-checked reader, the chunk walk and whole-file reading that every format reader stands on.
#include "common/byte_reader.h"
#include "common/chunks.h"
#include "common/read_whole_file.h"

#include "writers/byte_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

namespace ironquay {
namespace {

using writers::ByteWriter;

// The same eight bytes serve twice: the table treats them as a bare length of 8 for range checks,
// and the reads after it decode their values.
TEST(ByteReader, RangesNeverWrapAndReadsOutsideGiveZero) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F};
    const ByteSpan span(bytes.data(), bytes.size());
    struct Case {
        uint64_t offset, count;
        bool inside;
    };
    // An empty range may start at the end (8+0) but not beyond it (9+0). The last three rows
    // defeat a plain offset + count test: UINT64_MAX - 3 + 8 wraps to 4, which would pass as lying
    // within 8 bytes.
    const Case cases[] = {{0, 8, true},  {8, 0, true},  {7, 1, true},  {7, 2, false},
                          {9, 0, false}, {1, UINT64_MAX, false}, {UINT64_MAX, 1, false}, {UINT64_MAX - 3, 8, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(span.has(c.offset, c.count), c.inside) << c.offset << "+" << c.count;
        // A range that does not fit gives an empty span, not a shortened one: 7+2 yields size 0
        // although one byte is left.
        EXPECT_EQ(span.sub(c.offset, c.count).size, c.inside ? c.count : 0u);
    }
    // Values are little-endian, so the byte at the lowest offset is the least significant.
    EXPECT_EQ(read_u32(span, 0), 0x04030201u);
    EXPECT_EQ(read_u16(span, 2), 0x0403u);
    EXPECT_EQ(read_i16(span, 6), int16_t(0x3F80));
    // Bytes 00 00 80 3F make 0x3F800000, the IEEE 754 single-precision pattern of 1.0.
    EXPECT_EQ(read_f32(span, 4), 1.0f);
    EXPECT_EQ(read_u32(span, 5), 0u); // straddles the end
    EXPECT_EQ(read_u64(span, UINT64_MAX), 0u);
    EXPECT_EQ(count_records(span, 2, 3), 2u);
    EXPECT_EQ(count_records(span, 9, 1), 0u);
    EXPECT_EQ(span.tail(6).size, 2u);
    EXPECT_TRUE(span.tail(8).empty());
    // A null pointer outweighs the stated size of 5, so the span counts as empty.
    EXPECT_TRUE(ByteSpan(nullptr, 5).empty());
}

TEST(ChunkWalk, VisitsWholeChunksInOrderAndStopsQuietlyAtTheFirstBadOne) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> tags;
    };
    const std::vector<uint8_t> two = ByteWriter().chunk("MVER", {18, 0, 0, 0}).chunk("MTEX", {'a', 0}).bytes;
    std::vector<uint8_t> trailing_header = two;
    trailing_header.insert(trailing_header.end(), {1, 2, 3, 4, 5, 6, 7}); // fewer than 8 bytes left
    std::vector<uint8_t> overlong = two;
    ByteWriter over;
    over.u32(0x4D4F4F46).u32(100).zeros(10); // payload runs past the end
    overlong.insert(overlong.end(), over.bytes.begin(), over.bytes.end());
    std::vector<uint8_t> huge = ByteWriter().chunk("MVER", {}).bytes;
    ByteWriter wrap;
    // In 32 bits the 8-byte header plus 0xFFFFFFFF comes to 7, which would seem to fit in the 12
    // bytes written here.
    wrap.u32(0x4D4F4F46).u32(0xFFFFFFFF).zeros(4); // a size that would wrap 32-bit arithmetic
    huge.insert(huge.end(), wrap.bytes.begin(), wrap.bytes.end());
    const Case cases[] = {
        {"two chunks", two, {chunk_tag("MVER"), chunk_tag("MTEX")}},
        {"short tail", trailing_header, {chunk_tag("MVER"), chunk_tag("MTEX")}},
        {"payload past the end", overlong, {chunk_tag("MVER"), chunk_tag("MTEX")}},
        {"size near 4 GiB", huge, {chunk_tag("MVER")}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> seen;
        std::vector<size_t> sizes;
        walk_chunks(ByteSpan(c.bytes.data(), c.bytes.size()), [&](const Chunk &chunk) {
            seen.push_back(chunk.tag);
            sizes.push_back(chunk.payload.size);
        });
        // Comparing the whole list catches a wrong order, a missed chunk and a visit to the bad
        // one alike.
        EXPECT_EQ(seen, c.tags) << c.name;
    }
    // Names are stored reversed: the bytes R, E, V, M are the tag "MVER".
    const uint8_t reversed[] = {'R', 'E', 'V', 'M', 0, 0, 0, 0};
    // Starts at 0 so that a walk which never calls back fails the check. The eight bytes are a
    // header with size 0, and such a chunk is still visited.
    uint32_t tag = 0;
    walk_chunks(ByteSpan(reversed, sizeof reversed), [&](const Chunk &chunk) { tag = chunk.tag; });
    EXPECT_EQ(tag, chunk_tag("MVER"));
    EXPECT_NE(chunk_tag("MVER"), chunk_tag("MVEX"));
}

TEST(ReadWholeFile, ReadsRegularFilesAndRefusesEverythingElse) {
    const std::string dir = ::testing::TempDir();
    const std::string file = dir + "whole_file.bin";
    {
        std::ofstream out(file, std::ios::binary);
        // The explicit length keeps the embedded NUL; built from the literal alone, the string
        // would end after "abc". The enclosing block closes the stream, so the bytes are on disk
        // before the read.
        out << std::string("abc\0def", 7);
    }
    const godot::PackedByteArray bytes = read_whole_file(godot::String::utf8(file.c_str()));
    // Stops the test on a wrong size, since the indexing below relies on seven bytes.
    ASSERT_EQ(bytes.size(), 7);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[6], 'f');

    const std::string empty = dir + "whole_file_empty.bin";
    std::ofstream(empty, std::ios::binary).close();
    // An empty file gives the same empty array as a missing path or a directory, so callers cannot
    // tell them apart by the result.
    std::vector<std::string> refused = {empty, dir + "no_such_file.bin", dir};
#ifndef _WIN32 // Windows has no named pipes in the file system
    const std::string fifo = dir + "whole_file_fifo";
    ::unlink(fifo.c_str());
    // mkfifo fails if the name exists, hence the unlink before it. Nothing ever writes to this
    // pipe, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    refused.push_back(fifo);
#endif
    for (const std::string &path : refused) {
        EXPECT_TRUE(read_whole_file(godot::String::utf8(path.c_str())).is_empty()) << path;
    }
#ifndef _WIN32
    ::unlink(fifo.c_str());
#endif
}

} // namespace
} // namespace ironquay
