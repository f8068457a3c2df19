// The splat maps: per chunk the layers' textures and their alpha maps as images, read by the bake's own
// rules, so that blending the layer textures by them gives the bake's picture.
#include "texture/adt_baker.h"
#include "texture/albedo_splat.h"
#include "terrain/adt_loader.h"
#include "writers/adt_builder.h"

#include "support/engine_values.h"
#include "support/same_bits.h"
#include "texture/bake_test_util.h"
#include "texture/splat_blend.h"

#include <gtest/gtest.h>
#include <host/host.hpp>

#include <random>
#include <string>
#include <vector>

using namespace godot;
using namespace ironquay;
using ironquay::testing::bytes_of;
using ironquay::testing::chunk;
using ironquay::testing::packed;
using ironquay::testing::tile;

namespace {

PackedByteArray random_map(std::mt19937 &rng, size_t size = 4096) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t &b : bytes) b = uint8_t(rng());
    return packed(bytes);
}

// A small texture of its own for every name, so every layer that names one paints.
Dictionary patterned_cache(const PackedStringArray &names) {
    Dictionary cache;
    for (int64_t i = 0; i < names.size(); ++i) {
        const int32_t w = int32_t(3 + i % 4), h = int32_t(2 + i % 5);
        PackedByteArray rgba;
        rgba.resize(int64_t(w) * h * 4);
        for (int64_t b = 0; b < rgba.size(); ++b) rgba.set(b, uint8_t(i * 53 + b * 29));
        cache[names[i]] = Image::create_from_data(w, h, false, Image::FORMAT_RGBA8, rgba);
    }
    return cache;
}

Dictionary splat(const Dictionary &data) {
    Messages messages;
    const Dictionary maps = splat_maps(data, messages);
    EXPECT_TRUE(messages.empty());
    return maps;
}

std::vector<uint8_t> index_of(const Dictionary &maps, int64_t x, int64_t y) {
    const PackedByteArray d = Ref<Image>(maps["layer_indices"])->get_data();
    const int64_t at = (y * 16 + x) * 4;
    return {d[at], d[at + 1], d[at + 2], d[at + 3]};
}

// Channel ch of chunk (x, y)'s 64 x 64 block of the alpha image, row by row.
std::vector<uint8_t> alpha_block(const Dictionary &maps, int64_t x, int64_t y, int ch) {
    const PackedByteArray d = Ref<Image>(maps["alpha"])->get_data();
    std::vector<uint8_t> out;
    for (int64_t r = 0; r < 64; ++r)
        for (int64_t q = 0; q < 64; ++q) out.push_back(d[((y * 64 + r) * 1024 + x * 64 + q) * 4 + ch]);
    return out;
}

// "" when a and b hold the same bytes, else the first that differs (the blocks are too long to print).
std::string first_mismatch(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return "at " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
    }
    return "";
}

const std::vector<uint8_t> kNoLayers{255, 255, 255, 255};
const std::vector<uint8_t> kZeros(4096, 0);

TEST(SplatMaps, KeysImagesAndTheChunkRulesOfTheBake) {
    std::mt19937 rng(5);
    const PackedByteArray a1 = random_map(rng), a2 = random_map(rng), a3 = random_map(rng), later = random_map(rng);
    Array chunks;
    chunks.push_back(chunk(3, 5, {1, 0, 2}, {a1, PackedByteArray()}));         // a layer without its map
    chunks.push_back(chunk(16, 0, {0}));                                        // outside the tile
    chunks.push_back(chunk(0, 1, {}));                                          // no layers
    chunks.push_back(chunk(2, 2, {0, 9, 3}, {a1, a2}));                         // layer 1 names no texture
    chunks.push_back(chunk(4, 4, {0, 1, 2, 0, 1}, {a1, a2, a3, later}));        // only four layers count
    chunks.push_back(chunk(6, 6, {0, 1}, {random_map(rng, 4095)}));             // a map cut short
    chunks.push_back(chunk(7, 7, {1, 2}, {a1}));
    chunks.push_back(chunk(7, 7, {2, 0}, {later}));                             // paints over
    chunks.push_back(chunk(7, 7, {9, 0}, {a2}));                                // no base texture: the earlier stays
    chunks.push_back(chunk(8, 8, {4, 1}, {a1}));                                // an empty name: no base texture
    const Dictionary maps = splat(tile({"a.blp", "b.blp", "c.blp", "d.blp", ""}, chunks));

    EXPECT_EQ(ironquay::testing::keys_of(maps), (std::vector<std::string>{"textures", "layer_indices", "alpha"}));
    EXPECT_EQ(PackedStringArray(maps["textures"]).size(), 5);
    const Ref<Image> indices = maps["layer_indices"], alpha = maps["alpha"];
    ASSERT_TRUE(indices.is_valid() && alpha.is_valid());
    EXPECT_EQ(indices->get_width(), 16);
    EXPECT_EQ(indices->get_height(), 16);
    EXPECT_EQ(alpha->get_width(), 1024);
    EXPECT_EQ(alpha->get_height(), 1024);
    EXPECT_EQ(indices->get_format(), Image::FORMAT_RGBA8);
    EXPECT_EQ(alpha->get_format(), Image::FORMAT_RGBA8);
    EXPECT_FALSE(indices->has_mipmaps() || alpha->has_mipmaps());

    const struct {
        int64_t x, y;
        std::vector<uint8_t> indices;
        std::vector<uint8_t> r, g, b;
    } cases[] = {
        {3, 5, {1, 0, 2, 255}, bytes_of(a1), kZeros, kZeros},
        {0, 0, kNoLayers, kZeros, kZeros, kZeros},
        {0, 1, kNoLayers, kZeros, kZeros, kZeros},
        {2, 2, {0, 255, 3, 255}, bytes_of(a1), bytes_of(a2), kZeros},
        {4, 4, {0, 1, 2, 0}, bytes_of(a1), bytes_of(a2), bytes_of(a3)},
        {6, 6, {0, 1, 255, 255}, kZeros, kZeros, kZeros},
        {7, 7, {2, 0, 255, 255}, bytes_of(later), kZeros, kZeros},
        {8, 8, kNoLayers, kZeros, kZeros, kZeros},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("chunk " + std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(index_of(maps, c.x, c.y), c.indices);
        EXPECT_EQ(first_mismatch(alpha_block(maps, c.x, c.y, 0), c.r), "");
        EXPECT_EQ(first_mismatch(alpha_block(maps, c.x, c.y, 1), c.g), "");
        EXPECT_EQ(first_mismatch(alpha_block(maps, c.x, c.y, 2), c.b), "");
        EXPECT_EQ(first_mismatch(alpha_block(maps, c.x, c.y, 3), std::vector<uint8_t>(4096, 255)), "");
    }
}

TEST(SplatMaps, ADictionaryThatIsNotATileGivesNothingAndOneError) {
    Ref<ADTBaker> baker;
    baker.instantiate();
    Dictionary chunks_not_array, bytes_not_packed, strings_only;
    chunks_not_array["chunks"] = 3;
    bytes_not_packed["tile_bytes"] = "bytes";
    strings_only["textures"] = PackedStringArray();
    const std::string error =
        "ADTBaker: not a tile dictionary (ADTLoader.load_adt's result has a \"chunks\" array, "
        "load_ground_from_bytes's a \"tile_bytes\" array)";
    for (const Dictionary &data : {Dictionary(), chunks_not_array, bytes_not_packed, strings_only}) {
        host::clear_messages();
        EXPECT_TRUE(baker->get_splat_maps(data).is_empty());
        EXPECT_EQ(host::messages(), (std::vector<host::Message>{{"error", error}}));
    }
    // A tile with no chunks is a tile: nothing painted, nothing reported.
    host::clear_messages();
    const Dictionary empty = baker->get_splat_maps(tile({"a.blp"}, Array()));
    EXPECT_TRUE(host::messages().empty());
    EXPECT_EQ(index_of(empty, 15, 15), kNoLayers);
}

// The weights the bake blends with, seen through its picture: the layer textures blended by the maps (what
// the shader does) give the 1024-pixel bake bit for bit, from either form of a tile.
TEST(SplatMaps, BlendingTheLayersByTheMapsGivesTheBakedImage) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    Ref<ADTBaker> baker;
    baker.instantiate();

    // The sample tile stores its alpha maps in all three forms, 4-bit ones with and without the edge fix;
    // the bent copy names a texture past the list, a fifth layer and a chunk outside the tile.
    writers::TileLayout bent = writers::sample_tile_layout();
    bent.chunks[5].layers[1].texture_id = 99;
    bent.chunks[6].layers.push_back(bent.chunks[6].layers[1]);
    bent.chunks[7].index_x = 40;
    bent.chunks[9].flags |= 0x8000;
    std::vector<std::pair<std::string, Dictionary>> tiles;
    for (const writers::TileLayout &layout : {writers::sample_tile_layout(), bent}) {
        const PackedByteArray bytes = packed(writers::build_adt(layout));
        const Dictionary from_dictionary = loader->load_adt_from_bytes(bytes);
        const Dictionary from_bytes = loader->load_ground_from_bytes(bytes);
        const Dictionary a = splat(from_bytes), b = splat(from_dictionary);
        EXPECT_EQ(ironquay::testing::first_difference(a["textures"], b["textures"]), "");
        for (const char *key : {"layer_indices", "alpha"}) {
            EXPECT_TRUE(Ref<Image>(a[key])->get_data() == Ref<Image>(b[key])->get_data()) << key;
        }
        tiles.push_back({"generated (bytes)", from_bytes});
        tiles.push_back({"generated (dictionary)", from_dictionary});
    }
    // Random weights whose sums pass 1, and chunks without a usable layer.
    std::mt19937 rng(17);
    Array chunks;
    for (int64_t i = 0; i < 256; ++i) {
        std::vector<int64_t> ids;
        std::vector<PackedByteArray> alphas;
        for (int k = 0; k < int(1 + rng() % 4); ++k) ids.push_back(int64_t(rng() % 7) - 1);
        for (size_t k = 1; k < ids.size(); ++k) alphas.push_back(rng() % 8 ? random_map(rng) : PackedByteArray());
        chunks.push_back(chunk(i % 16, i / 16, ids, alphas));
    }
    tiles.push_back({"random", tile({"a.blp", "b.blp", "c.blp", "d.blp", "e.blp"}, chunks)});

    for (const auto &[what, data] : tiles) {
        SCOPED_TRACE(what);
        const Dictionary cache = patterned_cache(data["textures"]);
        const Ref<Image> baked = baker->bake_tile_albedo(data, cache, "", 1024);
        ASSERT_TRUE(baked.is_valid());
        const std::vector<uint8_t> blended = ironquay::testing::blend_by_splat_maps(splat(data), cache);
        EXPECT_EQ(first_mismatch(blended, bytes_of(baked->get_data())), "");
    }
}

} // namespace
