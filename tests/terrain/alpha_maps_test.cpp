/*
 * Checks how terrain alpha maps of 64 x 64 bytes are decoded, from the two raw decoders up to the
 * list that a parsed chunk returns. The decoder tests feed bytes straight to decode_alpha_rle and
 * expand_alpha_4bit. The AlphaMaps tests describe a chunk in an McnkSpec, build it, parse it and
 * read its "alpha_maps" array, with expand_alpha_4bit itself supplying the expected 4-bit maps, so
 * they depend on the decoder tests passing. A rejected layer shows as an empty array in its own
 * slot, which keeps later slots in place.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/engine.h"
#include "writers/adt_builder.h"
#include "writers/byte_writer.h"
#include "support/writer_names.h"
#include "terrain/alpha_maps.h"
#include "terrain/terrain_test_util.h"

using namespace godot;
using ironquay::ByteSpan;
using ironquay::decode_alpha_rle;
using ironquay::expand_alpha_4bit;
using namespace ironquay::testing;

namespace {

std::vector<uint8_t> repeat(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Nothing checks the range, so callers must keep from + n within v.size().
std::vector<uint8_t> slice(const std::vector<uint8_t> &v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

// 32 fill runs of 127 and one of 32: exactly one map's worth.
std::vector<uint8_t> full_fill_stream(uint8_t v) {
    // A run takes two bytes: a control byte with the top bit set and the count in the low seven
    // bits, then the value. The stream is therefore 33 x 2 = 66 bytes long, a size the chunk tests
    // below count on.
    ByteWriter w;
    for (int k = 0; k < 32; ++k) w.u8(0xFF).u8(v);
    w.u8(0x80 | 32).u8(v);
    return w.bytes;
}

// A byte whose nibbles differ per position, so a misplaced nibble shows.
std::vector<uint8_t> nibble_pattern() {
    std::vector<uint8_t> packed(2048);
    // Going down one row of 32 bytes adds 32 * 7 + 1 = 225, which is odd, so all 64 rows start
    // with different bytes. Without k / 32 the step would be 224 and the rows would repeat every
    // 8.
    for (size_t k = 0; k < packed.size(); ++k) packed[k] = uint8_t((k * 7 + k / 32) & 0xFF);
    return packed;
}

TEST(DecodeAlphaRle, StreamsTable) {
    std::vector<uint8_t> mixed = full_fill_stream(9);
    // The second byte from the end is the last run's control byte. The fills now reach 4064 + 22 =
    // 4086, and the copy run supplies the other 10.
    mixed[mixed.size() - 2] = 0x80 | 22; // the last fill run 10 short ...
    mixed.insert(mixed.end(), {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); // ... and a copy run of 10
    std::vector<uint8_t> mixed_map = repeat(4086, 9);
    mixed_map.insert(mixed_map.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

    // The last copy run declares 10 bytes where the map takes 6; its whole count is still consumed,
    // so the byte after it would be the next control byte (but the map is already full).
    std::vector<uint8_t> overlong = {0xFF, 1};
    // With the run above this makes 32 fills, or 4064 bytes; the fill of 26 brings it to 4090,
    // which leaves room for 6 of the 10 copied bytes.
    for (int k = 0; k < 31; ++k) overlong.insert(overlong.end(), {0xFF, 1});
    overlong.insert(overlong.end(), {0x80 | 26, 1, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x85});
    std::vector<uint8_t> overlong_map = repeat(4090, 1);
    overlong_map.insert(overlong_map.end(), {1, 2, 3, 4, 5, 6});

    // No case expects a partly filled map: a stream either yields all 4096 bytes or an empty
    // result. In the case without a fill value, 32 runs give 4064 bytes and 0xA0 announces exactly
    // the missing 32, so only the absent value makes it fail.
    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
        std::optional<std::vector<uint8_t>> map; // nothing: empty result
    } cases[] = {
        {"one short fill run", {0xFF, 7}, std::nullopt},
        {"exactly 4096 by fill runs", full_fill_stream(7), repeat(4096, 7)},
        {"fill and copy runs", mixed, mixed_map},
        // Count-0 controls consume only themselves, whatever their top bit.
        {"0x80 and 0x00 controls", concat({{0x80, 0x00, 0x80}, full_fill_stream(5)}), repeat(4096, 5)},
        {"copy run past the data", {10, 1, 2, 3, 4, 5}, std::nullopt},
        {"fill run without its value", concat({slice(full_fill_stream(3), 0, 64), {0xA0}}), std::nullopt},
        {"runs past the map end are cut", overlong, overlong_map},
        {"input after the map is ignored", concat({full_fill_stream(4), {0x05}}), repeat(4096, 4)},
        {"empty input", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PackedByteArray out = decode_alpha_rle(span(c.stream));
        if (!c.map) {
            EXPECT_EQ(out.size(), 0);
        } else {
            EXPECT_EQ(bytes_of(out), *c.map);
        }
    }
}

// A mistake shared by the compressor and the decoder would cancel out here, so this test adds to
// the hand-written streams above and cannot replace them.
TEST(DecodeAlphaRle, RoundTripsPaintedMaps) {
    for (uint32_t seed : {1u, 17u, 99u}) {
        const std::vector<uint8_t> map = sample_alpha_map(seed);
        EXPECT_EQ(bytes_of(decode_alpha_rle(span(compress_alpha_rle(map)))), map);
    }
}

TEST(ExpandAlpha4Bit, LowNibbleFirstAndScaled) {
    std::vector<uint8_t> packed(2049, 0); // the byte past 2048 is ignored
    // A nibble is scaled by 17, which takes 15 to 255. So 0xF0 gives 0 then 255, and 0x5A gives 10
    // * 17 = 170 then 5 * 17 = 85.
    packed[0] = 0xF0;
    packed[1] = 0x5A;
    packed[32] = 0x0F; // row 1 starts at input byte 32
    packed[2048] = 0xFF;
    const std::vector<uint8_t> out = bytes_of(expand_alpha_4bit(span(packed), false));
    ASSERT_EQ(out.size(), 4096u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 255, 170, 85}));
    EXPECT_EQ(out[64], 255);
    EXPECT_EQ(out[65], 0);
    // The last output comes from the high nibble of byte 2047, which is zero; the 0xFF after it
    // must not show up here.
    EXPECT_EQ(out[4095], 0);

    // One byte too few gives an empty result, not a map with its end missing.
    EXPECT_EQ(expand_alpha_4bit(span(std::vector<uint8_t>(2047, 0x11)), false).size(), 0);
    EXPECT_EQ(expand_alpha_4bit(ByteSpan(), true).size(), 0);
}

TEST(ExpandAlpha4Bit, EdgeFixCopiesLastColumnThenLastRow) {
    const std::vector<uint8_t> packed = nibble_pattern();
    const std::vector<uint8_t> plain = bytes_of(expand_alpha_4bit(span(packed), false));
    const std::vector<uint8_t> fixed = bytes_of(expand_alpha_4bit(span(packed), true));
    ASSERT_EQ(plain.size(), 4096u);
    ASSERT_EQ(fixed.size(), 4096u);
    // The lookup has no bounds check, so the two size assertions above must come first.
    auto at = [](const std::vector<uint8_t> &m, size_t r, size_t c) { return m[r * 64 + c]; };
    for (size_t r = 0; r < 64; ++r) {
        for (size_t c = 0; c < 64; ++c) {
            uint8_t want = at(plain, r, c);
            // The corner shows the order of the copies: column 62 goes over column 63 first, then
            // row 62 over row 63, so (63, 63) receives what (62, 63) had just taken from (62, 62).
            if (r == 63 && c == 63) want = at(plain, 62, 62);
            else if (r == 63) want = at(plain, 62, c);
            else if (c == 63) want = at(plain, r, 62);
            ASSERT_EQ(at(fixed, r, c), want) << "row " << r << " column " << c;
        }
    }
    // Both cells come from byte 320 + 31 = 351, whose value is (2457 + 10) & 0xFF = 0xA3, so
    // column 62 is 51 and column 63 is 170. Were they equal, a skipped column copy would go
    // unnoticed in this row.
    EXPECT_NE(at(plain, 10, 63), at(plain, 10, 62)); // the pattern really exercises the fix
}

// Alpha maps as parse_map_chunk assembles them from a chunk's layers.
struct AlphaCase {
    const char *name;
    uint32_t chunk_flags;
    std::vector<LayerSpec> layers;
    std::vector<uint8_t> tail;                       // extra MCAL bytes
    // Its length is also the expected number of maps, so a chunk with just a base layer has an
    // empty list here.
    std::vector<std::optional<std::vector<uint8_t>>> want; // per layer above the base; nothing = empty
};

// With no offset given, placement is left to build_mcnk, which puts the layers' data one after
// another. An explicit offset lets a test make layers overlap, run backwards or point outside the
// data.
LayerSpec layer(std::vector<uint8_t> alpha, std::optional<uint32_t> offset = std::nullopt, uint32_t flags = 0) {
    LayerSpec l;
    l.alpha = std::move(alpha);
    l.alpha_offset = offset;
    l.flags = flags;
    return l;
}

std::vector<uint8_t> expanded(const std::vector<uint8_t> &packed, bool edge_fix) {
    return bytes_of(expand_alpha_4bit(span(packed), edge_fix));
}


TEST(AlphaMaps, LayerDataAndWidthTable) {
    std::vector<uint8_t> big(8192);
    // The two 4096-byte halves differ (they start with 0 and 182), so swapped layers or a wrong
    // start offset change the result.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13 / 7);
    const std::vector<uint8_t> packed = nibble_pattern();
    const std::vector<uint8_t> packed2 = slice(big, 100, 2048);
    const std::vector<uint8_t> rle = full_fill_stream(200);

    // Two rules meet in these cases. Sample width is settled once per chunk: 8192 bytes for two
    // layers above the base means 8-bit, 4096 means 4-bit, and a compressed layer above the base
    // forces 8-bit. A layer's data then runs from its offset to the first greater offset among the
    // later layers, or to the end of the data.
    const AlphaCase cases[] = {
        {"offsets 0, 0, 2048 in 4096: 4-bit halves", 0,
         {layer({}), layer(packed), layer(packed2)}, {},
         {expanded(packed, true), expanded(packed2, true)}},
        {"offsets 0, 0, 4096 in 8192: 8-bit by size", 0,
         {layer({}), layer(slice(big, 0, 4096)), layer(slice(big, 4096, 4096))}, {},
         {slice(big, 0, 4096), slice(big, 4096, 4096)}},
        {"2047 bytes of 4-bit data", 0, {layer({}), layer(slice(big, 0, 2047))}, {}, {std::nullopt}},
        {"flag 0x8000 keeps the 4-bit edge", 0x8000, {layer({}), layer(packed)}, {}, {expanded(packed, false)}},
        // A compressed layer makes the whole chunk 8-bit, though 4162 bytes are under 2 x 4096.
        {"compressed layer forces 8-bit", 0,
         {layer({}), layer(rle, std::nullopt, 0x200), layer(slice(big, 0, 4096))}, {},
         {repeat(4096, 200), slice(big, 0, 4096)}},
        {"compressed flag on the base layer only", 0,
         {layer({}, std::nullopt, 0x200), layer(packed)}, {}, {expanded(packed, true)}},
        {"offset equal to the data length", 0,
         {layer({}), layer(packed), layer({}, 2048)}, {}, {expanded(packed, true), std::nullopt}},
        // Layer 2 starts before layer 1, so layer 1 runs to the end and layer 2 over everything.
        {"later smaller offset is passed over", 0,
         {layer({}), layer({}, 2048), layer({}, 0)}, concat({packed, packed2}),
         {expanded(packed2, true), expanded(packed, true)}},
        // Equal offsets: both layers end at the first greater offset.
        {"equal offsets share their data", 0,
         {layer({}), layer({}, 0), layer({}, 0), layer({}, 2048)}, concat({packed, packed2}),
         {expanded(packed, true), expanded(packed, true), expanded(packed2, true)}},
        {"later offset beyond the data is capped", 0,
         {layer({}), layer({}, 0), layer({}, 9999)}, packed, {expanded(packed, true), std::nullopt}},
        {"bad compressed stream leaves only its entry empty", 0,
         {layer({}), layer({0xFF, 1}, std::nullopt, 0x200), layer(slice(big, 0, 4096))}, {},
         {std::nullopt, slice(big, 0, 4096)}},
        {"8-bit layer shorter than a map", 0,
         {layer({}), layer(rle, std::nullopt, 0x200), layer(slice(big, 0, 4095))}, {},
         {repeat(4096, 200), std::nullopt}},
        {"one layer only", 0, {layer(packed)}, {}, {}},
    };
    for (const AlphaCase &c : cases) {
        SCOPED_TRACE(c.name);
        McnkSpec desc;
        desc.flags = c.chunk_flags;
        desc.layers = c.layers;
        desc.alpha_tail = c.tail;
        const Dictionary chunk = parse_chunk(build_mcnk(desc));
        const Array maps = chunk.get("alpha_maps", Variant());
        // This has to stop the test on a mismatch, because the loop below indexes maps by the
        // expected count.
        ASSERT_EQ(maps.size(), int64_t(c.want.size()));
        for (size_t k = 0; k < c.want.size(); ++k) {
            // Slot 0 belongs to layer 1, since the base layer has no map.
            SCOPED_TRACE("layer " + std::to_string(k + 1));
            const PackedByteArray map = maps[int64_t(k)];
            if (!c.want[k]) {
                EXPECT_EQ(map.size(), 0);
            } else {
                EXPECT_EQ(bytes_of(map), *c.want[k]);
            }
        }
    }
}

TEST(AlphaMaps, MissingOrMisplacedMcal) {
    McnkSpec desc;
    desc.layers = {layer({}), layer(nibble_pattern())};
    const std::vector<uint8_t> good = build_mcnk(desc);
    // Only the number of entries is compared, not their contents. The size field includes an
    // 8-byte header: 2048 + 8 is the true value, 8 means no data but still one slot, and anything
    // below 8 discards the list.
    struct Case {
        const char *name;
        size_t field;
        uint32_t value;
        int64_t entries;
    } cases[] = {
        {"as built", mcnk_field::flags, 0, 1},
        {"alpha offset 0", mcnk_field::alpha_offset, 0, 0},
        {"alpha offset 4", mcnk_field::alpha_offset, 4, 0},
        {"alpha size 7", mcnk_field::alpha_size, 7, 0},
        {"alpha size past the chunk", mcnk_field::alpha_size, 2048 + 9, 0},
        {"alpha size 8: present and empty", mcnk_field::alpha_size, 8, 1},
        {"alpha size near 2^32", mcnk_field::alpha_size, 0xFFFFFFFFu, 0},
        {"layer count 0", mcnk_field::layer_count, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        // Starting again from the intact chunk keeps one case's patch out of the next.
        w.bytes = good;
        // The flags field serves as a marker for "patch nothing", so the first case parses the
        // chunk unchanged.
        if (c.field != mcnk_field::flags) w.patch_u32(c.field, c.value);
        const Dictionary chunk = parse_chunk(w.bytes);
        const Array maps = chunk.get("alpha_maps", Variant());
        EXPECT_EQ(maps.size(), c.entries);
    }
}

TEST(AlphaMaps, ManyLayersSharingOneOffset) {
    // The layer count is not capped; every layer at one offset runs to the end of the data.
    McnkSpec desc;
    desc.layers.push_back(layer({}));
    for (int k = 0; k < 5000; ++k) desc.layers.push_back(layer({}, 0));
    desc.alpha_tail = full_fill_stream(1);
    // Only the last layer is compressed, yet this switches the whole chunk to 8-bit and so decides
    // how the other 4999 are read.
    desc.layers.back().flags = 0x200;
    const Dictionary chunk = parse_chunk(build_mcnk(desc));
    const Array maps = chunk.get("alpha_maps", Variant());
    ASSERT_EQ(maps.size(), 5000);
    // 8-bit by the compressed flag; the shared 66 bytes are too short for an uncompressed map.
    EXPECT_EQ(PackedByteArray(maps[0]).size(), 0);
    // The last layer reads the same 66 bytes, but they go through the run decoder and fill a whole
    // map.
    EXPECT_EQ(bytes_of(maps[4999]), repeat(4096, 1));
}

} // namespace
