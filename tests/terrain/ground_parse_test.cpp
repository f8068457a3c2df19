// The direct ground path against the dictionary path it stands in for: the same arrays bit for bit, on
// tiles that reach every rule the dictionary path has (left-out chunks, holes, missing normals, liquids
// whose budget is spent on chunks without ground, short records, bytes that are no tile).
#include "support/engine_values.h"
#include "support/same_bits.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/engine.h"
#include "host/host.hpp"
#include "mesh/terrain_mesh.h"
#include "terrain/adt_loader.h"
#include "terrain/map_chunk.h"
#include "writers/adt_builder.h"
#include "writers/byte_writer.h"
#include "writers/mh2o_builder.h"

using namespace godot;
using namespace ironquay::testing;
using namespace ironquay::writers;

namespace {

const std::vector<std::string> kGroundKeys = {"ground", "liquids", "textures", "m2_names", "wmo_names",
                                              "m2_placements", "wmo_placements", "tile_bytes"};

McnkSpec grounded(uint32_t index, float base) {
    McnkSpec c;
    c.index_x = index % 16;
    c.index_y = index / 16;
    c.position = {100.0f - float(c.index_y) * 33.3f, 200.0f - float(c.index_x) * 33.3f, base};
    for (int i = 0; i < 145; ++i) c.heights.push_back(base + float(i % 17) * 0.25f);
    for (int i = 0; i < 145; ++i) c.normals.push_back({int8_t(i % 7 - 3), int8_t(i % 5), 127});
    return c;
}

// Every chunk's liquid entry points at one shared run of instances, so the tile's budget runs out after a
// few chunks: the first five chunks have no ground, and the direct path must spend the budget on them too.
std::vector<uint8_t> edge_tile() {
    TileLayout desc;
    desc.textures = {"a.blp", "b.blp"};
    desc.models = {"m.m2"};
    desc.model_placements = {ModelPlacementSpec{0, 7, {1, 2, 3}, {0, 90, 0}, 2048, 0}};
    std::vector<LiquidInstanceSpec> shared(40);
    for (size_t k = 0; k < shared.size(); ++k) {
        shared[k].liquid_id = uint16_t(k % 3 + 1);
        shared[k].min_height = float(k);
        shared[k].max_height = float(k) + 2;
        shared[k].width = uint8_t(k % 8 + 1);
        shared[k].height = 3;
        shared[k].heights.assign(size_t(shared[k].width + 1) * 4, float(k) + 5); // clamped to max_height
    }
    ByteWriter table;
    table.bytes = build_mh2o({{0, shared}});
    for (size_t entry = 1; entry < 256; ++entry) {
        std::memcpy(table.bytes.data() + entry * 12, table.bytes.data(), 8);
    }
    desc.mh2o = table.bytes;
    for (uint32_t i = 0; i < 256; ++i) {
        McnkSpec c = grounded(i, float(i));
        if (i < 5) c.heights.clear();
        if (i == 6) c.normals.clear();
        if (i == 7) c.holes = 0x8421;
        if (i == 8) c.heights[20] = std::numeric_limits<float>::quiet_NaN();
        if (i == 9) c.position[0] = std::numeric_limits<float>::infinity();
        if (i == 10) c.normals[3] = {0, 0, 0};
        if (i == 11) c.holes = 0xFFFF;
        desc.chunks.push_back(c);
    }
    ByteWriter w;
    w.bytes = build_adt(desc);
    w.chunk("MCNK", std::vector<uint8_t>(100, 0x11)); // too short for a header: kept as an empty entry
    McnkSpec far = grounded(3, 1.0f);
    far.index_x = 99; // past the liquid table and the albedo
    w.chunk("MCNK", build_mcnk(far));
    return w.bytes;
}

std::vector<uint8_t> names_only() {
    TileLayout desc;
    desc.textures = {"only.blp"};
    desc.objects = {"o.wmo"};
    desc.object_placements = {ObjectPlacementSpec{}};
    return build_adt(desc);
}

TEST(LoadGroundFromBytes, GivesTheDictionaryPathsArraysBitForBit) {
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"sample tile", build_adt(sample_tile_layout())},
        {"edge cases", edge_tile()},
        {"names without map chunks", names_only()},
        {"not a tile", std::vector<uint8_t>(300, 0x5A)},
    };
    Ref<ADTLoader> loader;
    loader.instantiate();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host::clear_messages();
        const PackedByteArray bytes = packed(c.bytes);
        const Dictionary tile = loader->load_adt_from_bytes(bytes);
        const Array ground = loader->get_ground_mesh_arrays(tile);
        const Array liquids = loader->get_liquid_surfaces(tile);
        host::clear_messages();

        const Dictionary direct = loader->load_ground_from_bytes(bytes);
        EXPECT_TRUE(host::messages().empty());
        EXPECT_EQ(keys_of(direct), kGroundKeys);
        EXPECT_EQ(first_difference(direct["ground"], ground), "");
        EXPECT_EQ(first_difference(direct["liquids"], liquids), "");
        for (const char *key : {"textures", "m2_names", "wmo_names", "m2_placements", "wmo_placements"}) {
            EXPECT_EQ(first_difference(direct[key], tile[key]), "") << key;
        }
        EXPECT_EQ(bytes_of(direct["tile_bytes"]), c.bytes);
    }
}

TEST(LoadGroundFromBytes, TheEdgeTileReachesWhatItIsMeantTo) {
    // Guards the fixture above: it must leave chunks out and spend the liquid budget on groundless chunks.
    Ref<ADTLoader> loader;
    loader.instantiate();
    const Dictionary direct = loader->load_ground_from_bytes(packed(edge_tile()));
    const Array ground = direct["ground"];
    ASSERT_EQ(ground.size(), 13);
    // 256 chunks, 5 without heights and 1 with an infinite origin left out; the far one kept.
    EXPECT_EQ(PackedVector3Array(ground[0]).size(), (256 - 6 + 1) * 145);
    const Array liquids = direct["liquids"];
    EXPECT_EQ(liquids.size(), 3);
    EXPECT_TRUE(loader->load_ground_from_bytes(PackedByteArray()).is_empty());
}

} // namespace

namespace {

// The direct path keeps decoded normals without testing their length, which holds only if every stored
// normal decodes to unit length (within the writer's tolerance) or to zero: all 2^24 of them, written both
// ways, give the same normals.
TEST(LoadGroundFromBytes, EveryStoredNormalWritesAsTheDictionaryPathWritesIt) {
    constexpr int64_t kChunks = 64; // chunks a writer, so each surface stays small
    constexpr int64_t kNormals = int64_t(1) << 24;
    std::vector<uint8_t> stored(size_t(kChunks * int64_t(ironquay::kMapChunkVertices) * 3));
    std::vector<godot::Vector3> decoded(size_t(kChunks * int64_t(ironquay::kMapChunkVertices)));
    const std::vector<float> heights(size_t(int64_t(ironquay::kMapChunkVertices)), 0.0f);
    const std::vector<int64_t> no_holes(size_t(kChunks), 0);
    int64_t differing = 0;
    for (int64_t first = 0; first < kNormals; first += int64_t(stored.size() / 3)) {
        for (size_t i = 0; i < stored.size() / 3; ++i) {
            const uint32_t n = uint32_t((first + int64_t(i)) % kNormals);
            stored[i * 3 + 0] = uint8_t(n);
            stored[i * 3 + 1] = uint8_t(n >> 8);
            stored[i * 3 + 2] = uint8_t(n >> 16);
        }
        ironquay::GroundSurfaceWriter unit(no_holes), checked(no_holes);
        for (int64_t c = 0; c < kChunks; ++c) {
            ironquay::decode_normals(stored.data() + c * int64_t(ironquay::kMapChunkVertices) * 3,
                                     decoded.data() + c * int64_t(ironquay::kMapChunkVertices));
            ironquay::GroundChunk g;
            g.heights = heights.data();
            g.normals = decoded.data() + c * int64_t(ironquay::kMapChunkVertices);
            g.normals_unit = true;
            unit.write(g);
            g.normals_unit = false;
            checked.write(g);
        }
        const godot::PackedVector3Array a = unit.finish().normals, b = checked.finish().normals;
        ASSERT_EQ(a.size(), b.size());
        differing += std::memcmp(a.ptr(), b.ptr(), size_t(a.size()) * sizeof(godot::Vector3)) != 0;
    }
    EXPECT_EQ(differing, 0);
}

} // namespace
