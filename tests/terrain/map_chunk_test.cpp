/*
 * Checks how the bytes of one map chunk become a Dictionary with a fixed list of keys. The tests
 * build a payload from a spec, or lay it out by hand, run it through parse_chunk and read the
 * result back by key. One group checks values: reordered axes, signed and unsigned fields, and
 * normals down to the float bits. Another damages one header field at a time and expects just the
 * matching data to be empty. parse_chunk makes new keys and a new liquid budget for each call, so
 * neither carries over to the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine.h"
#include "writers/adt_builder.h"
#include "writers/byte_writer.h"
#include "writers/mh2o_builder.h"
#include "support/writer_names.h"
#include "terrain/map_chunk.h"
#include "terrain/terrain_test_util.h"

using namespace godot;
using namespace ironquay::testing;

namespace {

// Compared as an ordered list, so a missing key and a changed order both fail. The same nine keys
// are expected for a bare header and for bad offsets: absent data shows as an empty value, not as
// an absent key.
const std::vector<std::string> kChunkKeys = {"index_x", "index_y", "origin", "heights", "normals",
                                             "holes",   "layers",  "alpha_maps", "liquids"};

// Serves the full-chunk test and is the undamaged base of the bounds table. The base layer's ids
// have the top bit set and holes is 0xFFFF, so reading them with the wrong sign changes the
// result. The base layer has no alpha bytes, hence one alpha map for two layers.
McnkSpec full_spec() {
    McnkSpec desc;
    desc.index_x = 3;
    desc.index_y = 7;
    desc.position = {100.0f, 200.0f, 50.0f};
    desc.holes = 0xFFFF;
    // Heights climb from 0 * 0.5 - 3 = -3 to 144 * 0.5 - 3 = 69. Steps of 0.5 are exact in a
    // float, so EXPECT_EQ can compare them.
    for (int v = 0; v < 145; ++v) desc.heights.push_back(float(v) * 0.5f - 3.0f);
    desc.normals.assign(145, {0, 0, 127});
    LayerSpec base;
    base.texture_id = 0xFFFFFFFFu; // read as signed
    base.effect_id = 0x80000000u;
    LayerSpec upper;
    upper.texture_id = 4;
    upper.flags = 0x100;
    upper.effect_id = 12;
    // At 4 bits a value, 2048 bytes expand to the 4096 bytes expected of the alpha map.
    upper.alpha.assign(2048, 0xFF);
    desc.layers = {base, upper};
    return desc;
}

TEST(MapChunk, FullChunk) {
    const Dictionary chunk = parse_chunk(build_mcnk(full_spec()));
    EXPECT_EQ(keys_of(chunk), kChunkKeys);
    EXPECT_EQ(int64_t(field(chunk, "index_x")), 3);
    EXPECT_EQ(int64_t(field(chunk, "index_y")), 7);
    const Vector3 origin = field(chunk, "origin");
    // The axes are reordered and two of them mirrored: x = 17066.666 - 200 (stored second), y = 50
    // (stored third), z = 17066.666 - 100 (stored first).
    EXPECT_EQ(origin.x, 16866.666f);
    EXPECT_EQ(origin.y, 50.0f);
    EXPECT_EQ(origin.z, 16966.666f);
    EXPECT_EQ(int64_t(field(chunk, "holes")), 65535);

    const PackedFloat32Array heights = field(chunk, "heights");
    ASSERT_EQ(heights.size(), 145);
    EXPECT_EQ(heights[0], -3.0f); // not added to the origin's height
    EXPECT_EQ(heights[144], 69.0f);
    const PackedVector3Array normals = field(chunk, "normals");
    ASSERT_EQ(normals.size(), 145);
    EXPECT_EQ(normals[144], Vector3(0, 1, 0));

    const Array layers = field(chunk, "layers");
    ASSERT_EQ(layers.size(), 2);
    const Dictionary base = layers[0];
    EXPECT_EQ(keys_of(base), (std::vector<std::string>{"texture_id", "flags", "effect_id", "alpha_offset"}));
    EXPECT_EQ(int64_t(field(base, "texture_id")), -1);
    EXPECT_EQ(int64_t(field(base, "effect_id")), int64_t(INT32_MIN));
    const Dictionary upper = layers[1];
    EXPECT_EQ(int64_t(field(upper, "texture_id")), 4);
    EXPECT_EQ(int64_t(field(upper, "flags")), 0x100);
    EXPECT_EQ(int64_t(field(upper, "effect_id")), 12);
    EXPECT_EQ(int64_t(field(upper, "alpha_offset")), 0);

    const Array maps = field(chunk, "alpha_maps");
    ASSERT_EQ(maps.size(), 1);
    EXPECT_EQ(PackedByteArray(maps[0]).size(), 4096);
    EXPECT_EQ(Array(field(chunk, "liquids")).size(), 0);
}

TEST(MapChunk, HeaderOnly) {
    // 128 bytes is the header alone. Its zero offsets and counts must give empty arrays rather
    // than fail the parse.
    std::vector<uint8_t> payload(128, 0);
    ByteWriter w;
    w.f32(1.0f).f32(2.0f).f32(3.0f);
    std::copy(w.bytes.begin(), w.bytes.end(), payload.begin() + mcnk_field::position);
    // Low byte first: 0x34 followed by 0x12 reads as 0x1234.
    payload[mcnk_field::holes] = 0x34;
    payload[mcnk_field::holes + 1] = 0x12;
    const Dictionary chunk = parse_chunk(payload);
    EXPECT_EQ(keys_of(chunk), kChunkKeys);
    EXPECT_EQ(Vector3(field(chunk, "origin")), Vector3(17066.666f - 2.0f, 3.0f, 17066.666f - 1.0f));
    EXPECT_EQ(int64_t(field(chunk, "holes")), 0x1234);
    EXPECT_EQ(PackedFloat32Array(field(chunk, "heights")).size(), 0);
    EXPECT_EQ(PackedVector3Array(field(chunk, "normals")).size(), 0);
    EXPECT_EQ(Array(field(chunk, "layers")).size(), 0);
    EXPECT_EQ(Array(field(chunk, "alpha_maps")).size(), 0);
    EXPECT_EQ(Array(field(chunk, "liquids")).size(), 0);
}

// A stored triple maps to (-second, third, -first), scaled to length 1. For {-3, 0, 4} that is
// (-0, 4, 3) / 5 = (-0, 0.8, 0.6). Negating a zero gives -0, except for the all-zero triple, which
// has no length to divide by and comes out as plain zeros.
TEST(MapChunk, NormalsTable) {
    struct Case {
        std::array<int8_t, 3> stored; // first, second, third byte
        Vector3 want;
        // Which components must be -0.0. This needs its own column because -0.0 and 0.0 compare
        // equal, so EXPECT_NEAR cannot tell them apart.
        std::array<bool, 3> negative_zero;
    } cases[] = {
        {{0, 0, 0}, Vector3(0, 0, 0), {false, false, false}},
        {{0, 0, 127}, Vector3(0, 1, 0), {true, false, true}},
        {{127, 0, 0}, Vector3(0, 0, -1), {true, false, false}},
        {{0, 127, 0}, Vector3(-1, 0, 0), {false, false, true}},
        {{-127, 0, 0}, Vector3(0, 0, 1), {true, false, false}},
        {{0, 0, -127}, Vector3(0, -1, 0), {true, false, true}},
        {{-3, 0, 4}, Vector3(0, 0.8f, 0.6f), {true, false, false}},
        {{0, -4, 3}, Vector3(0.8f, 0.6f, 0), {false, false, true}},
    };
    McnkSpec desc;
    for (const Case &c : cases) desc.normals.push_back(c.stored);
    // The cases take the first eight vertices; padding brings the block to the 145 entries of a
    // full chunk.
    desc.normals.resize(145, {0, 0, 127});
    const PackedVector3Array normals = field(parse_chunk(build_mcnk(desc)), "normals");
    ASSERT_EQ(normals.size(), 145);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Vector3 n = normals[int64_t(i)];
        EXPECT_NEAR(n.x, cases[i].want.x, 1e-6);
        EXPECT_NEAR(n.y, cases[i].want.y, 1e-6);
        EXPECT_NEAR(n.z, cases[i].want.z, 1e-6);
        EXPECT_EQ(std::signbit(n.x) && n.x == 0, cases[i].negative_zero[0]);
        EXPECT_EQ(std::signbit(n.y) && n.y == 0, cases[i].negative_zero[1]);
        EXPECT_EQ(std::signbit(n.z) && n.z == 0, cases[i].negative_zero[2]);
    }
}

// Every stored triple, whichever lanes of the four-at-a-time loop or its tail it falls in, gives the
// formula's float bits exactly: x = -second / 127, y = third / 127, z = -first / 127, over the length.
TEST(MapChunk, NormalsEqualTheFormulaBitForBit) {
    // -0.0 equals 0.0 under ==, and a tolerance would hide a difference in the last bit. Comparing
    // the raw bits catches both.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // A fixed seed gives the same sequence on each run, so a reported round and vertex can be
    // reproduced. The unsigned arithmetic wraps at 2^32 by definition.
    uint32_t state = 12345;
    for (int round = 0; round < 40; ++round) {
        McnkSpec desc;
        for (int v = 0; v < 145; ++v) {
            std::array<int8_t, 3> stored{};
            for (int8_t &b : stored) {
                state = state * 1664525u + 1013904223u;
                // Mostly small values, where zeros and exact quotients are common, and the extremes.
                const uint32_t pick = state >> 24;
                // The top byte chooses the kind: 0 to 63 gives -2 to 2 (63 % 5 - 2 = 1), 64 to 95
                // gives -128 when odd and 127 when even, and the rest take bits 16 to 23 of the
                // state as a signed byte.
                b = pick < 64 ? int8_t(pick % 5) - 2 : pick < 96 ? (pick & 1 ? -128 : 127) : int8_t(state >> 16);
            }
            desc.normals.push_back(stored);
        }
        const PackedVector3Array normals = field(parse_chunk(build_mcnk(desc)), "normals");
        ASSERT_EQ(normals.size(), 145);
        for (int v = 0; v < 145; ++v) {
            const float x = -(float(desc.normals[size_t(v)][1]) / 127.0f);
            const float y = float(desc.normals[size_t(v)][2]) / 127.0f;
            const float z = -(float(desc.normals[size_t(v)][0]) / 127.0f);
            // The grouping is part of the expected result: float addition rounds after each step,
            // so another order of the sum could change the last bit.
            const float s = (x * x + y * y) + z * z;
            const float length = std::sqrt(s);
            // Without the zero check, a zero triple would divide 0 by 0 and expect NaN.
            const Vector3 want = s == 0.0f ? Vector3(0, 0, 0) : Vector3(x / length, y / length, z / length);
            const Vector3 got = normals[v];
            SCOPED_TRACE(::testing::Message() << "round " << round << " vertex " << v);
            EXPECT_EQ(bits(float(got.x)), bits(float(want.x)));
            EXPECT_EQ(bits(float(got.y)), bits(float(want.y)));
            EXPECT_EQ(bits(float(got.z)), bits(float(want.z)));
        }
    }
}

// Each bad offset empties its own key and nothing else.
TEST(MapChunk, SubChunkBoundsTable) {
    const std::vector<uint8_t> good = build_mcnk(full_spec());
    // Positions count from the start of the payload: the 128-byte header, then an 8-byte sub-chunk
    // header before each block. Heights take 145 * 4 = 580 bytes and normals 145 * 3 = 435, so the
    // layers start at 1167.
    const uint32_t heights_at = 128 + 8;
    const uint32_t normals_at = heights_at + 580 + 8;
    const uint32_t layers_at = normals_at + 435 + 8;
    const uint32_t size = uint32_t(good.size());
    // An offset field's value equals the payload position of its data, so size - 579 leaves 579
    // bytes where 580 are needed. 0xFFFFFFF0 + 580 would wrap to 564 in 32 bits and look in range,
    // so the end check must not wrap. A layer takes 16 bytes, and the first count case asks for
    // one more layer than fits after layers_at.
    struct Case {
        const char *name;
        size_t field;
        uint32_t value;
        const char *empty_key; // the one key expected empty
    } cases[] = {
        {"heights offset 0", mcnk_field::heights_offset, 0, "heights"},
        {"heights offset 4", mcnk_field::heights_offset, 4, "heights"},
        {"heights 1 byte short", mcnk_field::heights_offset, size - 579, "heights"},
        {"heights offset huge", mcnk_field::heights_offset, 0xFFFFFFF0u, "heights"},
        {"normals offset 0", mcnk_field::normals_offset, 0, "normals"},
        {"normals offset 7", mcnk_field::normals_offset, 7, "normals"},
        {"normals 1 byte short", mcnk_field::normals_offset, size - 434, "normals"},
        {"layers offset 4", mcnk_field::layers_offset, 4, "layers"},
        {"layer count past the end", mcnk_field::layer_count, (size - layers_at) / 16 + 1, "layers"},
        {"layer count 2^32 - 1", mcnk_field::layer_count, 0xFFFFFFFFu, "layers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        // A fresh copy for each case, so it carries one damaged field and not those of the cases
        // before it.
        w.bytes = good;
        w.patch_u32(c.field, c.value);
        const Dictionary chunk = parse_chunk(w.bytes);
        EXPECT_EQ(keys_of(chunk), kChunkKeys);
        const std::string empty = c.empty_key;
        EXPECT_EQ(PackedFloat32Array(field(chunk, "heights")).size(), empty == "heights" ? 0 : 145);
        EXPECT_EQ(PackedVector3Array(field(chunk, "normals")).size(), empty == "normals" ? 0 : 145);
        EXPECT_EQ(Array(field(chunk, "layers")).size(), empty == "layers" ? 0 : 2);
        // Alpha maps need the layers.
        EXPECT_EQ(Array(field(chunk, "alpha_maps")).size(), empty == "layers" ? 0 : 1);
        EXPECT_EQ(Vector3(field(chunk, "origin")).y, 50.0f);
    }
}

TEST(MapChunk, LayerCountIsNotCapped) {
    McnkSpec desc;
    for (uint32_t k = 0; k < 6; ++k) {
        LayerSpec l;
        l.texture_id = k;
        if (k > 0) l.alpha.assign(2048, uint8_t(k));
        desc.layers.push_back(l);
    }
    const Dictionary chunk = parse_chunk(build_mcnk(desc));
    const Array layers = field(chunk, "layers");
    ASSERT_EQ(layers.size(), 6);
    EXPECT_EQ(int64_t(field(Dictionary(layers[5]), "texture_id")), 5);
    // The first layer has no alpha, so layer 1 starts at 0 and layer 5 at 4 * 2048 = 8192.
    EXPECT_EQ(int64_t(field(Dictionary(layers[5]), "alpha_offset")), 4 * 2048);
    const Array maps = field(chunk, "alpha_maps");
    ASSERT_EQ(maps.size(), 5);
    // Layer 5's bytes are 0x05. The low four bits come first and widen to a byte by a factor of
    // 17, so 5 becomes 85, as 15 would become 255.
    EXPECT_EQ(PackedByteArray(maps[4])[0], 5 * 17);
}

// The chunk's own indices pick its entry in the tile-wide table: index_y * 16 + index_x, here 2 *
// 16 + 1 = 33. The chunk at index_x 2 looks at entry 34, which has no liquid, and without any
// table the list is empty too.
TEST(MapChunk, LiquidsComeFromTheChunksTableEntry) {
    LiquidInstanceSpec water = full_water(12.5f);
    water.liquid_id = 5;
    const std::vector<uint8_t> mh2o = build_mh2o({{2 * 16 + 1, {water}}});
    McnkSpec desc;
    desc.index_x = 1;
    desc.index_y = 2;
    const std::vector<uint8_t> with = build_mcnk(desc);
    desc.index_x = 2;
    const std::vector<uint8_t> other = build_mcnk(desc);

    const Array liquids = field(parse_chunk(with, mh2o), "liquids");
    ASSERT_EQ(liquids.size(), 1);
    EXPECT_EQ(int64_t(field(Dictionary(liquids[0]), "liquid_id")), 5);
    EXPECT_EQ(Array(field(parse_chunk(other, mh2o), "liquids")).size(), 0);
    EXPECT_EQ(Array(field(parse_chunk(with), "liquids")).size(), 0);
}

} // namespace
