// The albedo bake: image geometry, the chunk walk, layer weights and the sampler.
#include "texture/adt_baker.h"
#include "texture/albedo_bake.h"
#include "terrain/adt_loader.h"
#include "writers/adt_builder.h"

#include "support/engine_values.h"
#include "texture/bake_test_util.h"

#include <gtest/gtest.h>
#include <host/host.hpp>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

using namespace godot;
using namespace ironquay;
using ironquay::testing::chunk;
using ironquay::testing::kFill;
using ironquay::testing::layer;
using ironquay::testing::Rgb;
using ironquay::testing::packed;
using ironquay::testing::tile;

namespace {

// The vector must hold w * h * 4 bytes, four to a texel and row by row, since the image is made as
// RGBA8 with no mipmaps.
Ref<Image> rgba_image(int32_t w, int32_t h, const std::vector<uint8_t> &rgba) {
    return Image::create_from_data(w, h, false, Image::FORMAT_RGBA8, packed(rgba));
}

// A single texel looks the same wherever it is sampled, so a test using these sees the layer
// weights and nothing of the filtering.
Ref<Image> solid(uint8_t r, uint8_t g, uint8_t b) { return rgba_image(1, 1, {r, g, b, 255}); }

// 4096 bytes are 64 rows of 64 cells. With one value throughout, a layer's weight does not depend
// on which cell a pixel reads.
PackedByteArray alpha_map(uint8_t value, size_t size = 4096) { return packed(std::vector<uint8_t>(size, value)); }

// Reads RGB8 data, three bytes to a pixel with no row padding: on a side of 128, pixel (24, 0)
// starts at byte 72. Nothing is range-checked, so x and y must lie inside the image.
Rgb pixel(const PackedByteArray &data, int64_t side, int64_t x, int64_t y) {
    const int64_t i = (y * side + x) * 3;
    return {data[i], data[i + 1], data[i + 2]};
}

// Solid red, green and blue textures, ready in the cache under the names the tiles use.
Dictionary rgb_cache() {
    Dictionary cache;
    cache["r.blp"] = solid(255, 0, 0);
    cache["g.blp"] = solid(0, 255, 0);
    cache["b.blp"] = solid(0, 0, 255);
    return cache;
}

// The bake routine, which has nothing to report when every texture comes from the cache.
Ref<Image> bake(const Dictionary &tile, const Dictionary &cache, const String &dir, int32_t texture_size) {
    Messages messages;
    const Ref<Image> image = ironquay::bake_tile_albedo(tile, cache, dir, texture_size, messages);
    // The free routine puts its messages in this local list, so they are checked here. It has to
    // be EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns an image.
    EXPECT_TRUE(messages.empty());
    return image;
}

class ADTBakerTest : public ::testing::Test {
protected:
    // The host's message log is shared by all tests in the process, so it is emptied first.
    // Otherwise a message from an earlier test would break the checks for an empty log.
    void SetUp() override { host::clear_messages(); }
};

// The side is 16 chunks of equal whole size, the chunk being texture_size / 16 rounded up and at
// least 8 pixels. So 129 gives chunks of 9 and a side of 144, 1000 gives 63 and 1008, while 0 and
// -50 fall back to 8 and 128.
TEST_F(ADTBakerTest, ImageSideFollowsTextureSizeAndStartsAsFill) {
    struct Case {
        int32_t texture_size;
        int32_t side;
    } cases[] = {{0, 128}, {16, 128}, {100, 128}, {128, 128}, {129, 144}, {256, 256}, {-50, 128}, {1000, 1008}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.texture_size);
        // An empty dictionary has no chunks, so nothing is painted and the whole image must keep
        // the fill colour.
        const Ref<Image> image = bake(Dictionary(), Dictionary(), "", c.texture_size);
        ASSERT_TRUE(image.is_valid());
        EXPECT_EQ(image->get_width(), c.side);
        EXPECT_EQ(image->get_height(), c.side);
        EXPECT_EQ(image->get_format(), Image::FORMAT_RGB8);
        const PackedByteArray data = image->get_data();
        ASSERT_EQ(data.size(), int64_t(c.side) * c.side * 3);
        // Wrong pixels are counted and checked once, because a check per pixel could print over a
        // million failures at side 1008.
        int64_t off_fill = 0;
        for (int64_t y = 0; y < c.side; ++y)
            for (int64_t x = 0; x < c.side; ++x) off_fill += !(pixel(data, c.side, x, y) == kFill);
        EXPECT_EQ(off_fill, 0);
    }
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerTest, TooLargeTextureSizeGivesNullAndError) {
    // This goes through the ADTBaker object, whose error reaches the host's log; the bake helper
    // above would fail on any message.
    Ref<ADTBaker> baker;
    baker.instantiate();
    // 16385: the image would pass the engine's pixel limit; 26753: its byte count would pass 32 bits.
    for (int32_t size : {16385, 26753, 2147483647}) {
        // At 26753 the side rounds up to 26768, and 26768 * 26768 * 3 is 2149577472 bytes, just
        // past the signed 32-bit maximum of 2147483647. The last size is that maximum itself,
        // where rounding up to a multiple of 16 in 32 bits would overflow.
        SCOPED_TRACE(size);
        host::clear_messages();
        EXPECT_TRUE(baker->bake_tile_albedo(Dictionary(), Dictionary(), "", size).is_null());
        // The message names the size as asked for, not the rounded side. Comparing whole lists
        // also demands exactly one message per size.
        const std::vector<host::Message> expected = {
            {"error", "ADTBaker: texture_size too large: " + std::to_string(size)}};
        EXPECT_EQ(host::messages(), expected);
    }
}

TEST_F(ADTBakerTest, ChunkWalkSkipsBadChunksAndLaterChunksPaintOver) {
    Array chunks;
    chunks.push_back(Dictionary());
    // Chunk indices run from 0 to 15, so 16 here and -1 in the next chunk lie just outside either
    // end. Both must be dropped without a message.
    chunks.push_back(chunk(16, 0, {0}));
    chunks.push_back(chunk(0, -1, {0}));
    Dictionary no_x = chunk(0, 0, {0});
    // A missing index must not be read as 0: that would paint block (0, 0) red and fail the check
    // below.
    no_x.erase("index_x");
    chunks.push_back(no_x);
    chunks.push_back(chunk(1, 0, {}));
    // The upper layer is valid and fully opaque, yet it must not paint. A bad texture id drops the
    // chunk when it is in the base layer, while in an upper layer it merely darkens, as
    // LayerWeights shows.
    chunks.push_back(chunk(2, 0, {9, 2}, {alpha_map(255)})); // base layer invalid: whole chunk skipped
    // Red first and then blue at the same place: the block must end up blue, so the order in the
    // array decides.
    chunks.push_back(chunk(3, 1, {0}));
    chunks.push_back(chunk(3, 1, {2}));
    chunks.push_back(Variant(7)); // not a dictionary: read as an empty one
    Dictionary cache = rgb_cache();
    // The directory does not exist, which must go unnoticed because all three names are found in
    // the cache.
    const Ref<Image> image =
        bake(tile({"r.blp", "g.blp", "b.blp"}, chunks), cache, "/nonexistent", 0);
    ASSERT_TRUE(image.is_valid());
    const PackedByteArray data = image->get_data();
    for (int64_t y = 0; y < 128; ++y) {
        for (int64_t x = 0; x < 128; ++x) {
            // Chunks are 8 pixels wide here, so chunk (3, 1) covers x 24 to 31 and y 8 to 15.
            const bool in_block = x / 8 == 3 && y / 8 == 1;
            ASSERT_EQ(pixel(data, 128, x, y), (in_block ? Rgb{0, 0, 255} : kFill)) << x << ", " << y;
        }
    }
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerTest, ValuesOfOtherTypesReadThroughTheEngineConversions) {
    Dictionary odd;
    // Neither value has the expected type. Both must read as empty lists, leaving a plain filled
    // image instead of a failure.
    odd["textures"] = int64_t(5);
    odd["chunks"] = Dictionary();
    const Ref<Image> plain = bake(odd, Dictionary(), "", 0);
    ASSERT_TRUE(plain.is_valid());
    EXPECT_EQ(pixel(plain->get_data(), 128, 0, 0), kFill);

    // Index "3" reads as 3, texture id 2.0 as 2; a layer that is not a dictionary has no texture, and an
    // alpha map that is not a byte array is absent.
    Dictionary c;
    c["index_x"] = "3";
    c["index_y"] = 0.0;
    Dictionary base;
    base["texture_id"] = 2.0;
    Array layers;
    layers.push_back(base);
    layers.push_back("junk");
    c["layers"] = layers;
    Array maps;
    // Were this number taken as a full alpha, the layer without a texture would push the base out
    // and the chunk would turn black instead of blue.
    maps.push_back(int64_t(255));
    c["alpha_maps"] = maps;
    Array chunks;
    chunks.push_back(c);
    const Ref<Image> image = bake(tile({"r.blp", "g.blp", "b.blp"}, chunks), rgb_cache(), "", 0);
    ASSERT_TRUE(image.is_valid());
    // Column 24 is the first of chunk 3 and column 23 the last before it, so the pair pins down
    // the index read from the string.
    EXPECT_EQ(pixel(image->get_data(), 128, 24, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(pixel(image->get_data(), 128, 23, 0), kFill);
}

TEST_F(ADTBakerTest, SingleLayerRepeatsEightTimesUnmixed) {
    // A 4 x 4 texture over a 32-pixel chunk: every pixel centre lands on a texel centre.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            rgba.insert(rgba.end(), {uint8_t(x * 60 + 10), uint8_t(y * 60 + 20), uint8_t(x * 16 + y), uint8_t(x * 40)});
    // Red follows the column, green the row and blue both, so a shift or a swap of axes shows up.
    // The varying alpha must leave no trace in the result.
    Dictionary cache;
    cache["t.blp"] = rgba_image(4, 4, rgba);
    Array chunks;
    chunks.push_back(chunk(3, 5, {0}));
    const Ref<Image> image = bake(tile({"t.blp"}, chunks), cache, "", 512);
    ASSERT_TRUE(image.is_valid());
    ASSERT_EQ(image->get_width(), 512);
    const PackedByteArray data = image->get_data();
    for (int64_t y = 0; y < 512; ++y) {
        for (int64_t x = 0; x < 512; ++x) {
            Rgb expected = kFill;
            if (x / 32 == 3 && y / 32 == 5) {
                // Chunk (3, 5) starts at pixel (96, 160), and eight repeats over 32 pixels make 4
                // pixels a repeat. Pixel (101, 162) is therefore texel (1, 2), which is {70, 140,
                // 18}.
                const int64_t tx = (x - 96) % 4, ty = (y - 160) % 4;
                expected = {int(tx * 60 + 10), int(ty * 60 + 20), int(tx * 16 + ty)};
            }
            ASSERT_EQ(pixel(data, 512, x, y), expected) << x << ", " << y;
        }
    }
}

TEST_F(ADTBakerTest, LayerWeights) {
    // Textures 0, 1, 2 are solid red, green, blue.
    const std::vector<uint8_t> short_map(4095, 255);
    // An upper layer weighs alpha / 255, the base gets what is left down to 0, and all are divided
    // by their sum. Three maps of 51 give 0.2 each and leave 0.4: red 102, green 0.2 + 0.2 or 102,
    // blue 51. Two maps of 128 sum to just over 1, so the base vanishes and each gets half, which
    // rounds to 128. A layer without a texture keeps its share and adds black.
    struct Case {
        const char *what;
        std::vector<int64_t> ids;
        std::vector<PackedByteArray> alphas;
        Rgb expected;
    } cases[] = {
        {"base layer alone", {0}, {}, {255, 0, 0}},
        {"full alpha: upper layer alone", {0, 2}, {alpha_map(255)}, {0, 0, 255}},
        {"alpha 128: 127/255 and 128/255", {0, 2}, {alpha_map(128)}, {127, 0, 128}},
        {"zero alpha", {0, 2}, {alpha_map(0)}, {255, 0, 0}},
        {"two full layers share evenly", {0, 1, 2}, {alpha_map(255), alpha_map(255)}, {0, 128, 128}},
        {"two half layers push the base out", {0, 1, 2}, {alpha_map(128), alpha_map(128)}, {0, 128, 128}},
        {"four layers", {0, 1, 2, 1}, {alpha_map(51), alpha_map(51), alpha_map(51)}, {102, 102, 51}},
        {"texture id past the end darkens", {0, 3}, {alpha_map(255)}, {0, 0, 0}},
        {"negative texture id darkens by its share", {0, -1}, {alpha_map(128)}, {127, 0, 0}},
        {"alpha map of 4095 bytes is absent", {0, 2}, {packed(short_map)}, {255, 0, 0}},
        {"alpha map missing", {0, 2}, {}, {255, 0, 0}},
        {"fifth layer ignored", {0, 0, 0, 0, 2}, {alpha_map(0), alpha_map(0), alpha_map(0), alpha_map(255)},
         {255, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Array chunks;
        chunks.push_back(chunk(0, 0, c.ids, c.alphas));
        const Ref<Image> image =
            bake(tile({"r.blp", "g.blp", "b.blp"}, chunks), rgb_cache(), "", 0);
        ASSERT_TRUE(image.is_valid());
        const PackedByteArray data = image->get_data();
        for (int64_t y = 0; y < 8; ++y)
            for (int64_t x = 0; x < 8; ++x) ASSERT_EQ(pixel(data, 128, x, y), c.expected) << x << ", " << y;
        // The first pixel of the next chunk must still be fill, so painting stops at the chunk's
        // edge.
        EXPECT_EQ(pixel(data, 128, 8, 0), kFill);
    }
}

TEST_F(ADTBakerTest, AlphaCellsAreRowMajorAndSampledAtPixelCentres) {
    // With 8 pixels a chunk, pixel 0 reads cell 3 and pixel 7 reads cell 59 along each axis.
    std::vector<uint8_t> map(4096, 0);
    // Pixel 0 has its centre at 0.5 / 8, and times 63.999 that is 3.99, cell 3; pixel 7 gives
    // 59.99, cell 59. A factor of 64 would give 4 and 60 and miss this cell, and swapped axes
    // would put the blue pixel at (7, 0) instead of (0, 7).
    map[59 * 64 + 3] = 255; // row 59, column 3
    Array chunks;
    chunks.push_back(chunk(0, 0, {0, 2}, {packed(map)}));
    const Ref<Image> image = bake(tile({"r.blp", "g.blp", "b.blp"}, chunks), rgb_cache(), "", 0);
    ASSERT_TRUE(image.is_valid());
    const PackedByteArray data = image->get_data();
    for (int64_t y = 0; y < 8; ++y)
        for (int64_t x = 0; x < 8; ++x)
            EXPECT_EQ(pixel(data, 128, x, y), ((x == 0 && y == 7) ? Rgb{0, 0, 255} : Rgb{255, 0, 0})) << x << ", " << y;
}

// Builds the sampler's input directly, without the cache. The valid flag has to be set, since
// reference_pixel passes over a texture without it.
LayerTexture layer_texture(int32_t w, int32_t h, const std::vector<uint8_t> &rgba) {
    LayerTexture t;
    t.pixels = packed(rgba);
    t.width = w;
    t.height = h;
    t.valid = true;
    return t;
}

TEST(SampleLayerTest, BilinearWithWrapAroundAndTexelCentresAtHalves) {
    // 2 x 2: red, green / blue, white; alpha differs per texel and must not show.
    const LayerTexture t = layer_texture(2, 2, {255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 10, 255, 255, 255, 128});
    // One unit of s or t is one whole repeat, and the texel position is the coordinate times the
    // size, less a half. For t = 0.375 that is 0.375 * 2 - 0.5 = 0.25, so three quarters of the
    // top row and one quarter of the bottom. For s = 0 it is -0.5, halfway between column 0 and
    // the wrapped column 1.
    struct Case {
        float s, t;
        LayerColor expected;
    } cases[] = {
        {0.25f, 0.25f, {1, 0, 0}},          // texel (0, 0) centre
        {0.75f, 0.25f, {0, 1, 0}},          // texel (1, 0)
        {0.25f, 0.75f, {0, 0, 1}},          // texel (0, 1)
        {0.5f, 0.25f, {0.5f, 0.5f, 0}},     // between the top two
        {0.0f, 0.25f, {0.5f, 0.5f, 0}},     // left edge wraps to the right column
        {1.25f, 3.25f, {1, 0, 0}},          // whole repeats drop out
        {-0.75f, -0.75f, {1, 0, 0}},        // negative coordinates wrap the same way
        {0.5f, 0.5f, {0.5f, 0.5f, 0.5f}},   // the middle of all four
        {0.25f, 0.375f, {0.75f, 0, 0.25f}}, // a quarter of the way down
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.s << ", " << c.t);
        const LayerColor got = sample_layer(t, c.s, c.t);
        EXPECT_FLOAT_EQ(got.r, c.expected.r);
        EXPECT_FLOAT_EQ(got.g, c.expected.g);
        EXPECT_FLOAT_EQ(got.b, c.expected.b);
    }
    // A default texture has no pixels to read, and sampling it must give black.
    const LayerColor none = sample_layer(LayerTexture(), 0.3f, 0.3f);
    EXPECT_EQ(none.r + none.g + none.b, 0.0f);
}

// The generator is taken by reference so that each call continues the sequence; a copy would hand
// out the same bytes again. The fixed seeds make a failing case repeat exactly.
std::vector<uint8_t> random_vector(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) b = uint8_t(rng());
    return v;
}

// The bake, written out pixel by pixel as plainly as possible, against which the optimised chunk painter
// must agree to the byte.
Rgb reference_pixel(const std::vector<LayerTexture *> &layers, const std::vector<PackedByteArray> &alphas, int64_t c,
                    int64_t q, int64_t r) {
    // Maps a position from 0 to 1 across the chunk to a cell from 0 to 63. The clamp guards the
    // index into the 64 x 64 map.
    auto cell = [](float v) {
        const float f = std::floor(v * 63.999f);
        return int64_t(f < 0 ? 0 : f > 63 ? 63 : f);
    };
    // Everything stays in single precision, since the results are compared to the byte and a
    // different precision could tip a rounding.
    const float cf = float(c);
    const int64_t R = cell((float(r) + 0.5f) / cf), Q = cell((float(q) + 0.5f) / cf);
    // Slots beyond the chunk's layers stay 0, so the sums below hold for any number of layers up
    // to four.
    float w[4] = {0, 0, 0, 0};
    const size_t n = std::min<size_t>(layers.size(), 4);
    // The base layer has no map, so layer k reads map k - 1. A map that is missing or not 4096
    // bytes long leaves the weight at 0.
    for (size_t k = 1; k < n; ++k)
        if (k - 1 < alphas.size() && alphas[k - 1].size() == 4096) w[k] = float(alphas[k - 1][R * 64 + Q]) / 255.0f;
    // The upper layers can sum to more than 1, hence the floor at 0. In that case the division
    // below scales them back to a total of 1; otherwise the base has already filled the total up
    // to 1.
    w[0] = std::max(0.0f, 1.0f - w[1] - w[2] - w[3]);
    const float S = w[0] + w[1] + w[2] + w[3];
    if (S > 0)
        for (float &x : w) x /= S;
    // The texture repeats eight times across a chunk, so s and t run from 0 to 8 and rely on
    // sample_layer to wrap.
    const float s = ((float(q) + 0.5f) / cf) * 8.0f, t = ((float(r) + 0.5f) / cf) * 8.0f;
    float rgb[3] = {0, 0, 0};
    for (size_t k = 0; k < n; ++k) {
        // A layer is skipped after the weights were shared out, so one without a texture leaves
        // the pixel darker and does not pass its share to the others.
        if (!layers[k] || !layers[k]->valid || !(w[k] > 0)) continue;
        const LayerColor col = sample_layer(*layers[k], s, t);
        rgb[0] += w[k] * col.r;
        rgb[1] += w[k] * col.g;
        rgb[2] += w[k] * col.b;
    }
    // Clamps first and then rounds to nearest: 0.5 becomes 127.5 + 0.5, which is 128.
    auto to_byte = [](float v) { return int(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f); };
    return {to_byte(rgb[0]), to_byte(rgb[1]), to_byte(rgb[2])};
}

TEST_F(ADTBakerTest, MatchesPlainPerPixelBakeOnRandomData) {
    std::mt19937 rng(1234);
    auto random_bytes = [&rng](size_t n) { return random_vector(rng, n); };
    // Odd and unequal sizes catch swapped width and height or wrapping that works for powers of
    // two alone; the single texel has itself as every neighbour.
    const int32_t sizes[][2] = {{3, 5}, {7, 2}, {16, 16}, {1, 1}};
    std::vector<LayerTexture> textures;
    Dictionary cache;
    const char *names[] = {"a.blp", "b.blp", "c.blp", "d.blp"};
    for (int i = 0; i < 4; ++i) {
        // The same bytes go to the reference textures and to the cache, so a difference can come
        // from the painting alone.
        const std::vector<uint8_t> rgba = random_bytes(size_t(sizes[i][0]) * sizes[i][1] * 4);
        textures.push_back(layer_texture(sizes[i][0], sizes[i][1], rgba));
        cache[names[i]] = rgba_image(sizes[i][0], sizes[i][1], rgba);
    }
    struct Case {
        std::vector<int64_t> ids;
        std::vector<PackedByteArray> alphas;
    } cases[] = {
        {{0, 1, 2, 3}, {packed(random_bytes(4096)), packed(random_bytes(4096)), packed(random_bytes(4096))}},
        {{2, 9, 0}, {packed(random_bytes(4096)), packed(random_bytes(4096))}}, // an invalid middle layer
        {{1, 3, 2}, {PackedByteArray(), packed(random_bytes(4096))}},          // a layer without a map
    };
    for (int32_t texture_size : {200, 256}) { // c = 13 and 16
        const int64_t c = baked_chunk_size(texture_size), u = 16 * c;
        Array chunks;
        // The chunks land at (0, 15), (5, 14) and (10, 13), never with equal indices, so swapped
        // axes would be noticed.
        for (size_t i = 0; i < std::size(cases); ++i) chunks.push_back(chunk(int64_t(i) * 5, 15 - int64_t(i), cases[i].ids, cases[i].alphas));
        const Ref<Image> image =
            bake(tile({"a.blp", "b.blp", "c.blp", "d.blp"}, chunks), cache, "", texture_size);
        ASSERT_TRUE(image.is_valid());
        const PackedByteArray data = image->get_data();
        for (size_t i = 0; i < std::size(cases); ++i) {
            std::vector<LayerTexture *> layers;
            // An id past the four textures becomes a null pointer, which reference_pixel treats as
            // a layer without a texture. Ids in the cases must not be negative, as they would
            // index in front of the vector.
            for (int64_t id : cases[i].ids) layers.push_back(id < 4 ? &textures[id] : nullptr);
            for (int64_t r = 0; r < c; ++r)
                for (int64_t q = 0; q < c; ++q)
                    ASSERT_EQ(pixel(data, u, int64_t(i) * 5 * c + q, (15 - int64_t(i)) * c + r),
                              reference_pixel(layers, cases[i].alphas, c, q, r))
                        << "case " << i << " size " << texture_size << " at " << q << ", " << r;
        }
    }
}

// More textures than the painter keeps worked out at once, in a random order over the whole tile: the
// ones it has to work out again must come out the same.
TEST_F(ADTBakerTest, ManyTexturesAcrossTheTileMatchThePlainBake) {
    std::mt19937 rng(99);
    auto random_bytes = [&rng](size_t n) { return random_vector(rng, n); };
    constexpr int kTextures = 24;
    std::vector<LayerTexture> textures;
    std::vector<std::string> names;
    Dictionary cache;
    for (int i = 0; i < kTextures; ++i) {
        // Sizes run from 1 to 9 on each axis. Width is drawn before height, and changing the order
        // of draws changes all the data that follows.
        const int32_t w = int32_t(1 + rng() % 9), h = int32_t(1 + rng() % 9);
        const std::vector<uint8_t> rgba = random_bytes(size_t(w) * h * 4);
        textures.push_back(layer_texture(w, h, rgba));
        names.push_back("t" + std::to_string(i) + ".blp");
        cache[String(names.back().c_str())] = rgba_image(w, h, rgba);
    }
    // The pointers are collected after names is complete. Taken while it grew, they could dangle,
    // because a growing vector moves its strings.
    std::vector<const char *> name_list;
    for (const std::string &n : names) name_list.push_back(n.c_str());

    struct Planned {
        std::vector<int64_t> ids;
        std::vector<PackedByteArray> alphas;
    };
    // One plan for each of the 16 x 16 chunks, kept so that the reference can be worked out from
    // the same ids and maps after the bake.
    std::vector<Planned> plans(256);
    Array chunks;
    for (int64_t i = 0; i < 256; ++i) {
        Planned &p = plans[size_t(i)];
        // The same texture may be drawn twice within one chunk, so repeated layers are covered
        // too.
        for (int k = 0; k < 4; ++k) p.ids.push_back(int64_t(rng() % kTextures));
        for (int k = 0; k < 3; ++k) p.alphas.push_back(packed(random_bytes(4096)));
        // The chunks go row by row: number 37 sits at column 5, row 2.
        chunks.push_back(chunk(i % 16, i / 16, p.ids, p.alphas));
    }
    const int64_t c = baked_chunk_size(128), u = 16 * c;
    const Ref<Image> image = bake(tile(name_list, chunks), cache, "", 128);
    ASSERT_TRUE(image.is_valid());
    const PackedByteArray data = image->get_data();
    for (int64_t i = 0; i < 256; ++i) {
        std::vector<LayerTexture *> layers;
        // Every id was drawn below kTextures, so no null check is needed here, unlike in the test
        // above.
        for (int64_t id : plans[size_t(i)].ids) layers.push_back(&textures[size_t(id)]);
        for (int64_t r = 0; r < c; ++r)
            for (int64_t q = 0; q < c; ++q)
                ASSERT_EQ(pixel(data, u, (i % 16) * c + q, (i / 16) * c + r),
                          reference_pixel(layers, plans[size_t(i)].alphas, c, q, r))
                    << "chunk " << i << " at " << q << ", " << r;
    }
}

} // namespace

namespace {

// A small texture of its own for every name of the tile, so every layer paints.
Dictionary patterned_cache(const PackedStringArray &names) {
    Dictionary cache;
    for (int64_t i = 0; i < names.size(); ++i) {
        // The values wrap at 256 through uint8_t; what matters is that neighbouring texels and
        // different names get different colours.
        std::vector<uint8_t> rgba;
        for (int p = 0; p < 16; ++p) {
            rgba.insert(rgba.end(), {uint8_t(i * 40 + p * 3), uint8_t(200 - p * 7), uint8_t(i * 90 + p), 255});
        }
        cache[names[i]] = rgba_image(4, 4, rgba);
    }
    return cache;
}

TEST(AdtBakerGroundPath, TheDirectGroundDictionaryBakesTheSameImage) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    Ref<ADTBaker> baker;
    baker.instantiate();
    // The sample tile stores its alpha maps in all three forms; the bent copy names a texture past the list
    // and a layer past the fourth.
    writers::TileLayout bent = writers::sample_tile_layout();
    bent.chunks[5].layers[1].texture_id = 99;
    bent.chunks[6].layers.push_back(bent.chunks[6].layers[1]);
    // Column 40 lies outside the tile, so both forms must leave this chunk out.
    bent.chunks[7].index_x = 40;
    for (const writers::TileLayout &layout : {writers::sample_tile_layout(), bent}) {
        const PackedByteArray bytes = packed(writers::build_adt(layout));
        const Dictionary tile = loader->load_adt_from_bytes(bytes);
        const Dictionary ground = loader->load_ground_from_bytes(bytes);
        // 64 falls back to the smallest image, with chunks of 8 pixels, and 256 gives chunks of
        // 16.
        for (int32_t size : {64, 256}) {
            const Ref<Image> from_tile = baker->bake_tile_albedo(tile, patterned_cache(tile["textures"]), "", size);
            // The cache is built from the full tile's texture names for both bakes, so the two
            // calls differ in the form of the dictionary and in nothing else.
            const Ref<Image> from_ground =
                baker->bake_tile_albedo(ground, patterned_cache(tile["textures"]), "", size);
            ASSERT_TRUE(from_tile.is_valid() && from_ground.is_valid());
            EXPECT_EQ(ironquay::testing::bytes_of(from_ground->get_data()), ironquay::testing::bytes_of(from_tile->get_data())) << size;
        }
    }
    // Covers both layouts, loads and bakes alike: even the bent copy's bad references must pass
    // without a message.
    EXPECT_TRUE(host::messages().empty());
}

} // namespace
