/*
 * Checks how chunk_liquids turns a liquid table into one dictionary per liquid instance of a
 * chunk. Tests describe instances in LiquidInstanceSpec, let build_mh2o lay them out, and in
 * places patch offsets in the bytes afterwards to break them. The results are read back through
 * small converters as an 8 x 8 cell mask and a 9 x 9 height grid, both covering the whole chunk
 * and not just the instance's rectangle. Bad input is expected to produce fewer entries, never an
 * error, so the tests assert the array size before they look inside.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine.h"
#include "writers/byte_writer.h"
#include "writers/mh2o_builder.h"
#include "support/writer_names.h"
#include "terrain/liquids.h"
#include "terrain/terrain_test_util.h"

using namespace godot;
using ironquay::ByteSpan;
using ironquay::testing::chunk_liquids;
using ironquay::testing::field;
using ironquay::testing::span;
using ironquay::testing::ByteWriter;
using ironquay::testing::ChunkLiquidSpec;
using ironquay::testing::LiquidInstanceSpec;
using ironquay::testing::Mh2oLayout;
using ironquay::testing::build_mh2o;
using ironquay::testing::keys_of;

namespace {

Array liquids_of(const std::vector<uint8_t> &mh2o, uint32_t x, uint32_t y) {
    return chunk_liquids(span(mh2o), x, y);
}

// The index is not checked here, so callers assert the array size first.
Dictionary entry(const Array &liquids, int64_t i) { return liquids[i]; }

// Values are widened to int so that they compare directly with the lists from mask_with.
std::vector<int> mask_of(const Dictionary &d) {
    const PackedByteArray mask = field(d, "mask");
    std::vector<int> out;
    for (int64_t i = 0; i < mask.size(); ++i) out.push_back(mask[i]);
    return out;
}

std::vector<float> heights_of(const Dictionary &d) {
    const PackedFloat32Array heights = field(d, "heights");
    std::vector<float> out;
    for (int64_t i = 0; i < heights.size(); ++i) out.push_back(heights[i]);
    return out;
}

// The height range of 1 to 2 matters to callers: grid points without a stored height are expected
// to hold the minimum, 1.
LiquidInstanceSpec instance(uint8_t x, uint8_t y, uint8_t w, uint8_t h, uint16_t id = 1) {
    LiquidInstanceSpec s;
    s.liquid_id = id;
    s.x_offset = x;
    s.y_offset = y;
    s.width = w;
    s.height = h;
    s.min_height = 1.0f;
    s.max_height = 2.0f;
    return s;
}

// A 64-cell mask with 255 at the given cells (row * 8 + column).
std::vector<int> mask_with(std::initializer_list<int> cells) {
    // Cells must lie in 0 to 63, as the write below is unchecked. An empty list gives a mask with
    // nothing set.
    std::vector<int> mask(64, 0);
    for (int c : cells) mask[c] = 255;
    return mask;
}

TEST(ChunkLiquids, FullInstanceDictionary) {
    LiquidInstanceSpec s = instance(0, 0, 8, 8, 5);
    s.vertex_format = 1;
    s.min_height = -3.5f;
    s.max_height = 4.25f;
    const Array liquids = liquids_of(build_mh2o({{0, {s}}}), 0, 0);
    ASSERT_EQ(liquids.size(), 1);
    const Dictionary d = entry(liquids, 0);
    // The comparison is between vectors, so it fixes the order of the keys as well as their names.
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"liquid_id", "vertex_format", "min_height", "max_height",
                                                    "x_offset", "y_offset", "width", "height", "mask",
                                                    "heights"}));
    // The type is checked separately because the conversion to int64_t would also accept a float.
    EXPECT_EQ(field(d, "liquid_id").get_type(), Variant::INT);
    EXPECT_EQ(int64_t(field(d, "liquid_id")), 5);
    EXPECT_EQ(int64_t(field(d, "vertex_format")), 1);
    EXPECT_EQ(field(d, "min_height").get_type(), Variant::FLOAT);
    // Both heights are exact binary fractions, so they survive the step from float to double and
    // can be compared for equality.
    EXPECT_EQ(double(field(d, "min_height")), -3.5);
    EXPECT_EQ(double(field(d, "max_height")), 4.25);
    EXPECT_EQ(int64_t(field(d, "x_offset")), 0);
    EXPECT_EQ(int64_t(field(d, "y_offset")), 0);
    EXPECT_EQ(int64_t(field(d, "width")), 8);
    EXPECT_EQ(int64_t(field(d, "height")), 8);
    EXPECT_EQ(mask_of(d), std::vector<int>(64, 255));
    // No heights were supplied, so all 9 x 9 points fall back to the minimum height.
    EXPECT_EQ(heights_of(d), std::vector<float>(81, -3.5f));
}

TEST(ChunkLiquids, EntryIsChosenByIndexWithoutWrapAround) {
    const std::vector<uint8_t> mh2o =
        build_mh2o({{0, {instance(0, 0, 8, 8, 100)}}, {16, {instance(0, 0, 8, 8, 116)}},
                    {255, {instance(0, 0, 8, 8, 155)}}});
    // The index is y * 16 + x, and only the result is held against the 256 entries, which is why x
    // may exceed 15. For x 0x10 and y 0x0FFFFFFF the product is 0xFFFFFFF0 and the sum
    // 0x100000000, so 32-bit arithmetic would land on entry 0. An expected id of 0 or -1 means no
    // liquids.
    struct Case { uint32_t x, y; int64_t liquid_id; } cases[] = {
        {0, 0, 100},
        {0, 1, 116},
        {16, 0, 116}, // x 16 runs into the next row's entry
        {15, 15, 155},
        {16, 15, -1}, // entry 256: past the table
        {0, 16, -1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, -1}, // would wrap to 255 in 32 bits
        {0x10u, 0x0FFFFFFFu, -1},       // would wrap to 0 in 32 bits
        {3, 3, 0},                      // an empty entry
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        const Array liquids = liquids_of(mh2o, c.x, c.y);
        if (c.liquid_id <= 0) {
            EXPECT_EQ(liquids.size(), 0);
        } else {
            ASSERT_EQ(liquids.size(), 1);
            EXPECT_EQ(int64_t(field(entry(liquids, 0), "liquid_id")), c.liquid_id);
        }
    }
}

// A table entry whose instance lies inside the table itself, so only the size gates decide.
std::vector<uint8_t> instance_inside_table(uint32_t instance_offset, uint32_t count) {
    ByteWriter w;
    // The table is 256 entries of 12 bytes. The record at 3040 needs 24 bytes and ends at 3064, so
    // one record fits before 3072 and a second does not.
    w.zeros(3072);
    w.patch_u32(0, instance_offset);
    w.patch_u32(4, count);
    // A valid 8 x 8 rectangle both where the entry points and at offset 0, so that only the checks
    // on the entry keep an instance out.
    for (size_t record : {size_t(0), size_t(3040)}) {
        // Bytes 14 and 15 of a record are its width and height. For the record at 0 they overlap
        // table entry 1, which does no harm because only chunk 0 is queried.
        w.bytes[record + 14] = 8;
        w.bytes[record + 15] = 8;
    }
    return w.bytes;
}

TEST(ChunkLiquids, TableEntryChecks) {
    // The size is separate from the vector so that a case can cut the view short of the real
    // bytes. The huge values guard against 32-bit overflow: 0xFFFFFFFF records of 24 bytes from
    // 3040 would wrap to an end of 3016, and offset 0xFFFFFFF0 plus 24 would wrap to 8, both
    // apparently inside the table.
    struct Case { const char *name; std::vector<uint8_t> mh2o; size_t size; int64_t expected; } cases[] = {
        {"whole table, instance inside it", instance_inside_table(3040, 1), 3072, 1},
        {"payload one byte short of the table", instance_inside_table(3040, 1), 3071, 0},
        {"no payload", {}, 0, 0},
        {"instance count 0", instance_inside_table(3040, 0), 3072, 0},
        {"instance offset 0", instance_inside_table(0, 1), 3072, 0},
        {"instance offset past the end", instance_inside_table(3073, 1), 3072, 0},
        {"records run past the end", instance_inside_table(3040, 2), 3072, 0},
        {"huge count", instance_inside_table(3040, 0xFFFFFFFFu), 3072, 0},
        {"huge offset", instance_inside_table(0xFFFFFFF0u, 1), 3072, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Array liquids = chunk_liquids(ByteSpan(c.mh2o.data(), c.size), 0, 0);
        EXPECT_EQ(liquids.size(), c.expected);
    }
}

TEST(ChunkLiquids, MaskPlacesRectangleBitsInChunkGrid) {
    // Bit n, counted from the lowest bit of the first byte, stands for row n / w and column n % w
    // of the rectangle, with no padding between rows. In the 3 x 3 case at x 5, 0x38 sets bits 3
    // to 5, which are row 1 and cells 8 + 5 to 8 + 7; bit 8 is row 2, column 2, hence cell 16 + 7
    // = 23.
    struct Case {
        const char *name;
        uint8_t x, y, w, h;
        std::vector<uint8_t> bitmap;
        std::vector<int> mask;
    } cases[] = {
        {"single bit of a 2 x 1 rectangle", 2, 3, 2, 1, {0x02}, mask_with({27})},
        {"no bitmap: every cell of the rectangle", 6, 7, 2, 1, {}, mask_with({62, 63})},
        {"bits run on into the second byte", 0, 0, 4, 4, {0x01, 0x80}, mask_with({0, 27})},
        {"rows follow the rectangle width", 5, 0, 3, 3, {0x38, 0x01}, mask_with({13, 14, 15, 23})},
        {"bits past the rectangle are ignored", 0, 0, 1, 1, {0xFE}, mask_with({})},
        {"full grid from eight bytes", 0, 0, 8, 8, {0xFF, 0, 0, 0, 0, 0, 0, 0x80},
         mask_with({0, 1, 2, 3, 4, 5, 6, 7, 63})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiquidInstanceSpec s = instance(c.x, c.y, c.w, c.h);
        s.mask = c.bitmap;
        const Array liquids = liquids_of(build_mh2o({{0, {s}}}), 0, 0);
        // An instance is kept even when its bitmap leaves no cell set, as in the 0xFE case.
        ASSERT_EQ(liquids.size(), 1);
        EXPECT_EQ(mask_of(entry(liquids, 0)), c.mask);
    }
}

TEST(ChunkLiquids, HeightsAreClampedIntoTheGrid) {
    LiquidInstanceSpec s = instance(1, 2, 2, 1);
    s.vertex_format = 0;
    s.min_height = 0.0f;
    s.max_height = 10.0f;
    // A 2 x 1 rectangle has 3 x 2 corner points, so six values are used, three to a row.
    s.heights = {-5.0f, 3.0f, 20.0f, 4.0f, 10.0f, 0.5f, 99.0f /* beyond the grid: not read */};
    const Array liquids = liquids_of(build_mh2o({{0, {s}}}), 0, 0);
    ASSERT_EQ(liquids.size(), 1);
    // Point (r, c) of the rectangle goes to (2 + r) * 9 + (1 + c); points outside it keep the
    // minimum height.
    std::vector<float> expected(81, 0.0f);
    expected[2 * 9 + 1] = 0.0f;  // -5 clamped up
    expected[2 * 9 + 2] = 3.0f;
    expected[2 * 9 + 3] = 10.0f; // 20 clamped down
    expected[3 * 9 + 1] = 4.0f;
    expected[3 * 9 + 2] = 10.0f;
    expected[3 * 9 + 3] = 0.5f;
    EXPECT_EQ(heights_of(entry(liquids, 0)), expected);
}

TEST(ChunkLiquids, VertexFormatDecidesWhetherHeightsAreRead) {
    struct Case { uint16_t format; bool read; } cases[] = {
        {0, true}, {1, true}, {2, false}, {3, true}, {4, false}, {0xFFFF, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        LiquidInstanceSpec s = instance(0, 0, 1, 1);
        s.vertex_format = c.format;
        s.min_height = 1.0f;
        s.max_height = 2.0f;
        // The value lies inside the 1 to 2 range, so clamping leaves it alone and it stays
        // distinct from the fallback of 1.
        s.heights = {1.5f, 1.5f, 1.5f, 1.5f};
        const Array liquids = liquids_of(build_mh2o({{0, {s}}}), 0, 0);
        ASSERT_EQ(liquids.size(), 1);
        const std::vector<float> heights = heights_of(entry(liquids, 0));
        EXPECT_EQ(heights[0], c.read ? 1.5f : 1.0f);
        // A single cell has its corners at points 0, 1, 9 and 10. Point 10 is the last one stored,
        // and point 11 is the first to its right, which must keep the minimum whatever the format.
        EXPECT_EQ(heights[10], c.read ? 1.5f : 1.0f);
        EXPECT_EQ(heights[11], 1.0f);
    }
}

TEST(ChunkLiquids, BadInstancesLeaveNoTrace) {
    // Each case puts one bad instance first and a good one after it, in the same chunk.
    struct Case { const char *name; LiquidInstanceSpec bad; uint32_t bitmap_offset, vertex_offset; } cases[] = {
        {"width 0", instance(0, 0, 0, 1, 9), 0, 0},
        {"height 0", instance(0, 0, 1, 0, 9), 0, 0},
        {"x offset 6 with width 3", instance(6, 0, 3, 1, 9), 0, 0},
        {"y offset 7 with height 2", instance(0, 7, 1, 2, 9), 0, 0},
        {"x offset 9", instance(9, 0, 1, 1, 9), 0, 0},
        {"offsets and sizes that wrap in 8 bits", instance(200, 0, 60, 1, 9), 0, 0},
        {"bitmap 1 byte before the end for a 4 x 4", instance(0, 0, 4, 4, 9), 1, 0},
        {"bitmap past the end", instance(0, 0, 1, 1, 9), 0xFFFFFFFFu, 0},
        {"vertex data 4 bytes short", instance(0, 0, 1, 1, 9), 0, 12},
        {"vertex data past the end", instance(0, 0, 1, 1, 9), 0, 0xFFFFFFF0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mh2oLayout layout;
        // The good instance has neither bitmap nor heights, so the patched offsets can't affect
        // it.
        LiquidInstanceSpec good = instance(0, 0, 8, 8, 7);
        std::vector<uint8_t> mh2o = build_mh2o({{0, {c.bad, good}}}, &layout);
        ByteWriter w;
        w.bytes = mh2o;
        // Offsets given as "bytes before the end" when small, absolute otherwise.
        auto place = [&](uint32_t v) { return v < 0x10000u ? uint32_t(w.size()) - v : v; };
        // Zero means "leave as built" here. Record 0 is the bad instance, since it is listed
        // first; its bitmap offset sits at byte 16 and its vertex offset at byte 20.
        if (c.bitmap_offset) w.patch_u32(layout.instance_records[0] + 16, place(c.bitmap_offset));
        if (c.vertex_offset) w.patch_u32(layout.instance_records[0] + 20, place(c.vertex_offset));
        const Array liquids = liquids_of(w.bytes, 0, 0);
        ASSERT_EQ(liquids.size(), 1);
        // The id shows that the survivor is the second instance, so a rejected one does not end
        // the reading of the chunk.
        EXPECT_EQ(int64_t(field(entry(liquids, 0), "liquid_id")), 7);
    }
}

// This is the accepting side of the bounds tested above: data that ends on the very last byte
// still counts as inside. Only the instance's presence is checked, not its values.
TEST(ChunkLiquids, BitmapAndVertexDataExactlyAtTheEndAreRead) {
    LiquidInstanceSpec s = instance(0, 0, 4, 4);
    s.mask = {0xFF, 0xFF};
    const std::vector<uint8_t> with_mask = build_mh2o({{0, {s}}}); // the bitmap is the last 2 bytes
    EXPECT_EQ(liquids_of(with_mask, 0, 0).size(), 1);

    LiquidInstanceSpec v = instance(0, 0, 1, 1);
    v.heights = {1.0f, 1.0f, 1.0f, 1.0f}; // the vertex data is the last 16 bytes
    EXPECT_EQ(liquids_of(build_mh2o({{0, {v}}}), 0, 0).size(), 1);
}

TEST(ChunkLiquids, InstancesKeepStoredOrder) {
    // The ids 3, 1, 2 are in neither rising nor falling order, so sorting by id in either
    // direction would fail.
    const Array liquids =
        liquids_of(build_mh2o({{0, {instance(0, 0, 4, 4, 3), instance(4, 4, 4, 4, 1), instance(0, 4, 1, 1, 2)}}}),
                   0, 0);
    ASSERT_EQ(liquids.size(), 3);
    EXPECT_EQ(int64_t(field(entry(liquids, 0), "liquid_id")), 3);
    EXPECT_EQ(int64_t(field(entry(liquids, 1), "liquid_id")), 1);
    EXPECT_EQ(int64_t(field(entry(liquids, 2), "liquid_id")), 2);
}

} // namespace
