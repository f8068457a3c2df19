// The real terrain tiles and map definitions through ADTLoader and WDTLoader: read without a message, with
// the counts, placements and tile flags their sources assert.
#include "real/real_files.h"
#include "support/same_bits.h"
#include "terrain/adt_loader.h"
#include "texture/adt_baker.h"
#include "texture/splat_blend.h"
#include "terrain/wdt_loader.h"

#include <cmath>

using namespace godot;
using namespace ironquay::real;
using ironquay::testing::gstr;
using ironquay::testing::utf8;

namespace {

using RealTerrain = RealFiles;

// Reads through a loader made for this call, so no loader state carries over from one tile to the
// next. Its messages stay in the engine's log for the caller to take.
Dictionary load_adt(const std::string &relative) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    return loader->load_adt(gstr(real_file(relative).string()));
}

TEST_F(RealTerrain, EveryTileLoadsWithoutAMessageWithItsCounts) {
    struct Case {
        const char *tile;
        int64_t textures, models, world_objects;
        // A -1 in the four columns from fewest_layers on means the count is not asserted. The
        // columns before them are compared for each tile, so a 0 there is a real expectation.
        int64_t chunks_with_liquid, fewest_layers, most_layers, alpha_maps, chunks_with_holes;
    };
    // continent_38_46: one texture, one layer a chunk, no placements. continent4229: liquid in 9 chunks, up to
    // 4 layers, 483 (4-bit) alpha maps, one chunk with holes. pvpzone3430: 6 textures, no placements.
    const Case cases[] = {{"adt/continent_38_46.adt", 1, 0, 0, 0, 1, 1, 0, -1},
                          {"adt/continent4229.adt", 16, 381, 19, 9, -1, 4, 483, 1},
                          {"adt/pvpzone3430.adt", 6, 0, 0, 0, -1, -1, -1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tile);
        const Dictionary tile = load_adt(c.tile);
        // Taking the messages also empties the log, so the next tile is judged on its own messages
        // alone.
        EXPECT_TRUE(taken().empty());
        EXPECT_EQ(PackedStringArray(tile["textures"]).size(), c.textures);
        EXPECT_EQ(Array(tile["m2_placements"]).size(), c.models);
        EXPECT_EQ(Array(tile["wmo_placements"]).size(), c.world_objects);
        const Array chunks = tile["chunks"];
        ASSERT_EQ(chunks.size(), 256);
        int64_t wet = 0, fewest_layers = INT64_MAX, most_layers = 0, alpha_maps = 0, holed = 0;
        std::vector<bool> seen(256, false);
        for (int64_t i = 0; i < chunks.size(); ++i) {
            const Dictionary chunk = chunks[i];
            const int64_t x = chunk["index_x"], y = chunk["index_y"];
            // The index into seen below is not bounds-checked, so an out-of-range position has to
            // end the test here. Position x = 3, y = 2 marks entry 2 * 16 + 3 = 35.
            ASSERT_TRUE(x >= 0 && x < 16 && y >= 0 && y < 16) << i;
            seen[size_t(y * 16 + x)] = true;
            EXPECT_EQ(PackedFloat32Array(chunk["heights"]).size(), 145) << i;
            const PackedVector3Array normals = chunk["normals"];
            ASSERT_EQ(normals.size(), 145) << i;
            for (int64_t v = 0; v < normals.size(); ++v) {
                const Vector3 n = normals[v];
                // The squares are summed in double so that the check adds no single-precision
                // rounding of its own; the tolerance is left for the rounding in the components
                // themselves.
                ASSERT_NEAR(std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z), 1.0, 1e-5) << i << " " << v;
            }
            wet += Array(chunk["liquids"]).is_empty() ? 0 : 1;
            const int64_t layers = Array(chunk["layers"]).size();
            fewest_layers = std::min(fewest_layers, layers);
            most_layers = std::max(most_layers, layers);
            const Array maps = chunk["alpha_maps"];
            // The first layer has no alpha map, so 4 layers come with 3 maps. The condition keeps
            // a chunk without layers at 0 maps rather than -1.
            EXPECT_EQ(maps.size(), layers > 1 ? layers - 1 : 0) << i;
            for (int64_t k = 0; k < maps.size(); ++k) {
                // 4096 is 64 x 64 samples at one byte each, and 4-bit maps must come out at that
                // size too. Map k belongs to layer k + 1, which the failure text prints.
                EXPECT_EQ(PackedByteArray(maps[k]).size(), 4096) << i << " layer " << k + 1;
                ++alpha_maps;
            }
            holed += int64_t(chunk["holes"]) != 0 ? 1 : 0;
        }
        // With 256 chunks and 256 marked positions, no position can be missing or given twice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
        EXPECT_EQ(wet, c.chunks_with_liquid);
        if (c.fewest_layers >= 0) {
            EXPECT_EQ(fewest_layers, c.fewest_layers);
        }
        if (c.most_layers >= 0) {
            EXPECT_EQ(most_layers, c.most_layers);
        }
        if (c.alpha_maps >= 0) {
            EXPECT_EQ(alpha_maps, c.alpha_maps);
        }
        if (c.chunks_with_holes >= 0) {
            EXPECT_EQ(holed, c.chunks_with_holes);
        }
    }
}

// The two placements continent4229's source names, with their stored angles.
TEST_F(RealTerrain, PlacementsAreTheOnesTheSourceNames) {
    const Dictionary tile = load_adt("adt/continent4229.adt");
    const Array placements = tile["m2_placements"];
    const PackedStringArray names = tile["m2_names"];
    const double k = 3.14159265358979323846 / 180.0;
    struct Placement {
        int64_t unique_id;
        Vector3 stored_degrees;
    };
    for (const Placement &want : {Placement{206410, Vector3(0, 0, 0)}, Placement{2542963, Vector3(-8.5, -13.0, -3.5)}}) {
        SCOPED_TRACE(want.unique_id);
        // The scan runs on after a match, so an id listed twice gives found = 2 and fails like a
        // missing one.
        int found = 0;
        for (int64_t i = 0; i < placements.size(); ++i) {
            const Dictionary p = placements[i];
            if (int64_t(p["unique_id"]) != want.unique_id) continue;
            ++found;
            const int64_t name_id = p["name_id"];
            ASSERT_TRUE(name_id >= 0 && name_id < names.size());
            const std::string name = utf8(names[name_id]);
            // The suffix is 15 characters long. A shorter name would make size() - 15 wrap round
            // and substr throw, so the length is asserted first.
            ASSERT_GE(name.size(), 15u);
            EXPECT_EQ(name.substr(name.size() - 15), "CANOPYTREE05.M2") << name;
            // Radians: (rx, ry - 90 degrees, rz).
            const Vector3 rot = p["rot"];
            EXPECT_NEAR(rot.x, want.stored_degrees.x * k, 1e-5);
            // For the stored -13.0 this expects (-13 - 90) * k, about -1.798 radians; for the
            // stored 0 it expects about -1.571.
            EXPECT_NEAR(rot.y, (want.stored_degrees.y - 90.0) * k, 1e-5);
            EXPECT_NEAR(rot.z, want.stored_degrees.z * k, 1e-5);
        }
        EXPECT_EQ(found, 1);
    }
}

TEST_F(RealTerrain, MapDefinitionsHaveTheirVersionFlagsAndTiles) {
    struct Case {
        const char *wdt;
        int64_t tiles;
    };
    Ref<WDTLoader> loader;
    loader.instantiate();
    for (const Case &c : {Case{"wdt/continent.wdt", 687}, Case{"wdt/pvpzone.wdt", 35}}) {
        SCOPED_TRACE(c.wdt);
        const Dictionary wdt = loader->load_wdt(gstr(real_file(c.wdt).string()));
        EXPECT_TRUE(taken().empty());
        EXPECT_EQ(int64_t(wdt["version"]), 18);
        EXPECT_EQ(int64_t(wdt["flags"]), 0);
        EXPECT_FALSE(bool(wdt["has_global_wmo"]));
        const Array tiles = wdt["tiles"];
        EXPECT_EQ(tiles.size(), c.tiles);
        int64_t previous = -1;
        for (int64_t i = 0; i < tiles.size(); ++i) {
            const Dictionary t = tiles[i];
            const int64_t index = int64_t(t["y"]) * 64 + int64_t(t["x"]);
            // Strictly greater, so a tile listed twice fails as well as one out of order. Starting
            // from -1 lets a tile at row 0, column 0 pass.
            EXPECT_GT(index, previous) << "row by row";
            previous = index;
            EXPECT_EQ(int64_t(t["flags"]) & 1, 1);
        }
    }
    // continent.wdt: entries 2000 to 2063 (row * 64 + column) are 9 absent, 19 present, 36 absent; its MWMO
    // chunk is empty (no bytes), which names no global object.
    const Dictionary continent = loader->load_wdt(gstr(real_file("wdt/continent.wdt").string()));
    EXPECT_FALSE(continent.has("global_wmo_name"));
    EXPECT_FALSE(continent.has("global_wmo_placement"));
    std::vector<int> present;
    const Array tiles = continent["tiles"];
    for (int64_t i = 0; i < tiles.size(); ++i) {
        const Dictionary t = tiles[i];
        const int index = int(int64_t(t["y"]) * 64 + int64_t(t["x"]));
        // The list holds the tiles that are present, so an absent entry shows as a gap in the
        // collected indices.
        if (index >= 2000 && index < 2064) present.push_back(index);
    }
    std::vector<int> expected;
    // After 9 absent entries from 2000 the first present one is 2009, and 19 present ones end at
    // 2027. These are columns 25 to 43 of row 31, as 31 * 64 = 1984.
    for (int index = 2009; index < 2028; ++index) expected.push_back(index);
    EXPECT_EQ(present, expected);
}

} // namespace

namespace {

// Parses the same bytes by both routes: load_adt_from_bytes gives a tile whose mesh arrays and
// liquid surfaces are built by further calls, while load_ground_from_bytes gives them ready under
// its own keys. first_difference answers with an empty string when the two values agree.
TEST_F(RealTerrain, TheDirectGroundPathGivesTheDictionaryPathsArraysAndBakeBitForBit) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    Ref<ADTBaker> baker;
    baker.instantiate();
    for (const char *name : {"adt/continent4229.adt", "adt/continent_38_46.adt", "adt/pvpzone3430.adt"}) {
        SCOPED_TRACE(name);
        const PackedByteArray bytes = ironquay::testing::packed(file_bytes(real_file(name)));
        const Dictionary tile = loader->load_adt_from_bytes(bytes);
        const Dictionary ground = loader->load_ground_from_bytes(bytes);
        EXPECT_EQ(ironquay::testing::first_difference(ground["ground"], loader->get_ground_mesh_arrays(tile)), "");
        EXPECT_EQ(ironquay::testing::first_difference(ground["liquids"], loader->get_liquid_surfaces(tile)), "");
        for (const char *key : {"textures", "m2_names", "wmo_names", "m2_placements", "wmo_placements"}) {
            EXPECT_EQ(ironquay::testing::first_difference(ground[key], tile[key]), "") << key;
        }
        // Every texture a small image of its own, so that every layer and alpha map paints.
        Dictionary cache;
        // One cache keyed by the tile's texture names serves both bakes, since the ground form was
        // just compared for the same names.
        const PackedStringArray textures = tile["textures"];
        for (int64_t i = 0; i < textures.size(); ++i) {
            PackedByteArray rgba;
            rgba.resize(4 * 4 * 4);
            // The value wraps at 256. Texture 0 starts 0, 11, 22 and texture 1 starts 37, 48, 59,
            // so painting with the wrong texture can change the result.
            for (int64_t b = 0; b < rgba.size(); ++b) rgba.set(b, uint8_t(i * 37 + b * 11));
            cache[textures[i]] = Image::create_from_data(4, 4, false, Image::FORMAT_RGBA8, rgba);
        }
        const Ref<Image> from_tile = baker->bake_tile_albedo(tile, cache, "", 256);
        const Ref<Image> from_ground = baker->bake_tile_albedo(ground, cache, "", 256);
        ASSERT_TRUE(from_tile.is_valid() && from_ground.is_valid());
        EXPECT_TRUE(from_tile->get_data() == from_ground->get_data());
        // Taken once at the end, this covers both loads, the mesh calls and both bakes of the
        // tile.
        EXPECT_TRUE(taken().empty());
    }
}

// The real tiles' layers blended by their splat maps, as a shader would, give their 1024-pixel bake, and
// both forms of a tile give the same maps.
TEST_F(RealTerrain, BlendingByTheSplatMapsGivesTheBake) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    Ref<ADTBaker> baker;
    baker.instantiate();
    for (const char *name : {"adt/continent4229.adt", "adt/continent_38_46.adt", "adt/pvpzone3430.adt"}) {
        SCOPED_TRACE(name);
        const PackedByteArray bytes = ironquay::testing::packed(file_bytes(real_file(name)));
        const Dictionary tile = loader->load_adt_from_bytes(bytes);
        const Dictionary from_tile = baker->get_splat_maps(tile);
        const Dictionary from_ground = baker->get_splat_maps(loader->load_ground_from_bytes(bytes));
        // The loop below dereferences the images under both keys, so an empty result has to stop
        // the test first.
        ASSERT_FALSE(from_tile.is_empty());
        for (const char *key : {"layer_indices", "alpha"}) {
            EXPECT_TRUE(Ref<Image>(from_tile[key])->get_data() == Ref<Image>(from_ground[key])->get_data()) << key;
        }
        Dictionary cache;
        const PackedStringArray textures = tile["textures"];
        for (int64_t i = 0; i < textures.size(); ++i) {
            PackedByteArray rgba;
            // 5 x 3 texels: unequal sides that do not divide 1024, so mixing up width and height
            // or placing a texel edge differently can show.
            rgba.resize(5 * 3 * 4);
            for (int64_t b = 0; b < rgba.size(); ++b) rgba.set(b, uint8_t(i * 41 + b * 13));
            cache[textures[i]] = Image::create_from_data(5, 3, false, Image::FORMAT_RGBA8, rgba);
        }
        // 1024 pixels over 16 chunks is 64 a chunk side, the same grid as a 64 x 64 alpha map.
        const Ref<Image> baked = baker->bake_tile_albedo(tile, cache, "", 1024);
        ASSERT_TRUE(baked.is_valid());
        // Blending from_tile alone is enough, because its maps were compared with those of the
        // ground form above. The match is exact, with no tolerance for rounding.
        EXPECT_TRUE(ironquay::testing::blend_by_splat_maps(from_tile, cache) ==
                    ironquay::testing::bytes_of(baked->get_data()));
        EXPECT_TRUE(taken().empty());
    }
}

} // namespace
