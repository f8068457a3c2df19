// A tile's ground and liquids as the engine's surface arrays: what each slot holds against the tile's own
// data, the winding, and the holes.
#include "mesh_test_util.h"

#include "mesh/terrain_mesh.h"
#include "support/engine_values.h"
#include "terrain/adt_loader.h"
#include "terrain/adt_parse.h"
#include "main/skip_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

using namespace godot;

namespace ironquay::testing {
namespace {

// Builds ground and liquid surface arrays through ADTLoader and compares them with the tile data
// they came from. Vertices, normals and UVs are read back by their position inside a chunk, index
// counts are worked out from the hole and liquid masks, and measure_surface then checks the
// clockwise winding against the normals. The first ground test and the liquid test share the
// sample tile, the hole test uses a flat chunk made by hand, and the last test runs over real
// tiles when there are some. The grid step here is the spacing of neighbouring outer vertices,
// about 4.1667, so eight steps span a chunk edge of about 33.33.
constexpr float kUnit = 25.0f / 6.0f;

Dictionary sample_tile() { return parse_adt(sample_span(sample_client().tiles.front())); }

// got is origin + (x, y, z).
void expect_near(const Vector3 &got, const Vector3 &origin, float x, float y, float z) {
    EXPECT_NEAR(got.x, origin.x + x, 1e-3);
    EXPECT_NEAR(got.y, origin.y + y, 1e-3);
    EXPECT_NEAR(got.z, origin.z + z, 1e-3);
}

// Counts the cells of the 8 × 8 grid that are still drawn, so a mask of 0 should give 64. The
// mapping from mask bit to cell is left to cell_under_hole; the hole test further down works that
// mapping out by itself.
int64_t open_cells_of(int64_t holes) {
    int64_t open = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) open += cell_under_hole(holes, r, c) ? 0 : 1;
    return open;
}

TEST(GroundMeshArrays, FollowTheTilesChunks) {
    const Dictionary tile = sample_tile();
    const Array arrays = ADTLoader().get_ground_mesh_arrays(tile);
    ASSERT_EQ(arrays.size(), kArrayMax);
    // A slot the ground does not use has to be nil; an empty packed array in its place would fail
    // here.
    for (int slot : {kArrayTangent, kArrayColor, kArrayTexUv2, kArrayCustom0, kArrayCustom3, kArrayBones, kArrayWeights}) {
        EXPECT_EQ(arrays[slot].get_type(), Variant::NIL) << slot;
    }
    const PackedVector3Array vertices = arrays[kArrayVertex];
    const PackedVector3Array normals = arrays[kArrayNormal];
    const PackedVector2Array uvs = arrays[kArrayTexUv];
    const PackedInt32Array indices = arrays[kArrayIndex];

    const Array chunks = tile["chunks"];
    int64_t expected_indices = 0;
    // Holes remove indices but not vertices, so the vertex count depends on the number of chunks
    // alone. These size checks are fatal because the loop below indexes all three arrays by chunk.
    ASSERT_EQ(vertices.size(), chunks.size() * kChunkGroundVertices);
    ASSERT_EQ(normals.size(), vertices.size());
    ASSERT_EQ(uvs.size(), vertices.size());
    for (int64_t k = 0; k < chunks.size(); ++k) {
        const Dictionary chunk = chunks[k];
        const Vector3 origin = chunk["origin"];
        const PackedFloat32Array heights = chunk["heights"];
        const PackedVector3Array stored_normals = chunk["normals"];
        const float ix = float(int64_t(chunk["index_x"])), iy = float(int64_t(chunk["index_y"]));
        // A drawn cell is a fan of four triangles, 4 × 3 = 12 indices. A chunk without holes
        // therefore adds 64 × 12 = 768.
        expected_indices += open_cells_of(int64_t(chunk["holes"])) * 12;
        const int64_t base = k * kChunkGroundVertices;
        // First outer vertex, the first inner one, the last outer one.
        expect_near(vertices[base], origin, 0, heights[0], 0);
        // Rows alternate between 9 outer and 8 inner vertices, 17 to a pair. Index 9 thus opens
        // the first inner row, half a step in on both axes, and 8 × 17 + 8 = 144 is the far
        // corner. Heights are relative to the chunk's origin.
        expect_near(vertices[base + 9], origin, 0.5f * kUnit, heights[9], 0.5f * kUnit);
        expect_near(vertices[base + 144], origin, 8 * kUnit, heights[144], 8 * kUnit);
        // The UVs run once across the whole tile, with each chunk covering a sixteenth per axis. A
        // chunk with index_x 3 goes from 3/16 = 0.1875 to 4/16 = 0.25.
        EXPECT_EQ(uvs[base], Vector2(ix / 16, iy / 16));
        EXPECT_NEAR(uvs[base + 144].x, (ix + 1) / 16, 1e-6);
        EXPECT_NEAR(uvs[base + 144].y, (iy + 1) / 16, 1e-6);
        // Two outer vertices (0 and 144) and two inner ones (9 and 77 = 4 × 17 + 9) are sampled.
        // The stored normals may have any non-zero length, so they are scaled to unit length
        // before the comparison.
        for (int64_t i : {0, 9, 77, 144}) {
            const Vector3 n = normals[base + i], stored = stored_normals[i];
            const float length = std::sqrt(stored.x * stored.x + stored.y * stored.y + stored.z * stored.z);
            EXPECT_NEAR(n.x, stored.x / length, 1e-5);
            EXPECT_NEAR(n.y, stored.y / length, 1e-5);
            EXPECT_NEAR(n.z, stored.z / length, 1e-5);
        }
    }
    EXPECT_EQ(indices.size(), expected_indices);
    // Each cell's four triangles meet at its inner vertex, corners two and three on its outer ring.
    for (int64_t t = 0; t < indices.size(); t += 3) {
        // The first remainder drops the chunk and the second drops the row pair, leaving 0 to 8
        // for an outer vertex and 9 to 16 for an inner one.
        ASSERT_GE(indices[t] % kChunkGroundVertices % 17, 9) << t;
    }
    const SurfaceAgreement agreement = measure_surface(surface_mesh(arrays), FrontFace::kClockwise);
    EXPECT_EQ(agreement.front_facing, 1.0);
    EXPECT_GT(agreement.mean_cosine, 0.9);
}

// A flat chunk whose hole mask opens the 2 × 2 squares of bits 0, 5 and 15.
Dictionary holed_chunk(int64_t holes) {
    PackedFloat32Array heights;
    heights.resize(kChunkGroundVertices);
    Dictionary chunk;
    chunk["index_x"] = 3;
    chunk["index_y"] = 7;
    chunk["origin"] = Vector3(100, 5, 200);
    chunk["heights"] = heights;
    chunk["normals"] = PackedVector3Array();
    chunk["holes"] = holes;
    return chunk;
}

TEST(GroundMeshArrays, HolesLeaveExactlyTheirCellsOpen) {
    // Each bit stands for four cells, so three bits remove 12 of the 64 cells and leave 52 cells,
    // or 208 triangles.
    const int64_t holes = (1 << 0) | (1 << 5) | (1 << 15);
    const Array arrays = ADTLoader().get_chunk_mesh_arrays(holed_chunk(holes));
    ASSERT_EQ(arrays.size(), kArrayMax);
    const PackedInt32Array indices = arrays[kArrayIndex];
    // A multiset keeps repeats, so a cell drawn with three or five triangles fails as surely as
    // one drawn in the wrong place. A plain set would hide both.
    std::multiset<std::pair<int, int>> drawn;
    for (int64_t t = 0; t < indices.size(); t += 3) {
        const int32_t centre = indices[t];
        ASSERT_GE(centre % 17, 9);
        // Turns the centre vertex back into its cell: vertex 77 gives row 77 / 17 = 4 and column
        // 77 % 17 - 9 = 0.
        drawn.insert({centre / 17, centre % 17 - 9});
    }
    std::multiset<std::pair<int, int>> expected;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Integer division folds the 8 × 8 cells into 4 × 4 squares numbered row by row. Cell
            // (3, 2) lands in 4 × 1 + 1 = 5 and is left out; cell (3, 4) lands in 6 and is drawn.
            const int square = 4 * (r / 2) + c / 2;
            if (square == 0 || square == 5 || square == 15) continue;
            for (int k = 0; k < 4; ++k) expected.insert({r, c});
        }
    }
    EXPECT_EQ(drawn, expected);
    // Missing normals point up, and the flat chunk faces them.
    const SurfaceAgreement agreement = measure_surface(surface_mesh(arrays), FrontFace::kClockwise);
    EXPECT_EQ(agreement.triangles, size_t(indices.size() / 3));
    EXPECT_EQ(agreement.front_facing, 1.0);
    EXPECT_NEAR(agreement.mean_cosine, 1.0, 1e-6);

    godot::host::clear_messages();
    // With all sixteen bits set the result is an empty array, not kArrayMax slots with an empty
    // index list. The log is cleared first so that the next check sees this call alone.
    EXPECT_TRUE(ADTLoader().get_chunk_mesh_arrays(holed_chunk(0xFFFF)).is_empty());
    EXPECT_TRUE(godot::host::take_messages().empty()); // every cell a hole: nothing to draw, nothing wrong
}

TEST(LiquidSurfaces, OneSurfacePerLiquidIdOverTheSetCells) {
    const Dictionary tile = sample_tile();
    const Array surfaces = ADTLoader().get_liquid_surfaces(tile);
    std::map<int64_t, int64_t> cells_by_id;
    // The map sorts by id, so first appearance is recorded separately; the surfaces are expected
    // in that order.
    std::vector<int64_t> id_order;
    const Array chunks = tile["chunks"];
    for (int64_t k = 0; k < chunks.size(); ++k) {
        const Array liquids = Dictionary(chunks[k])["liquids"];
        for (int64_t l = 0; l < liquids.size(); ++l) {
            const Dictionary liquid = liquids[l];
            const int64_t id = liquid["liquid_id"];
            if (!cells_by_id.count(id)) id_order.push_back(id);
            // Any non-zero mask byte is one cell, and layers with the same id in different chunks
            // add to one total.
            for (uint8_t cell : PackedByteArray(liquid["mask"])) cells_by_id[id] += cell ? 1 : 0;
        }
    }
    ASSERT_FALSE(id_order.empty()) << "the sample tile has water";
    ASSERT_EQ(surfaces.size(), int64_t(id_order.size()));
    for (int64_t s = 0; s < surfaces.size(); ++s) {
        const Dictionary surface = surfaces[s];
        EXPECT_EQ(int64_t(surface["liquid_id"]), id_order[size_t(s)]);
        const Array arrays = surface["arrays"];
        ASSERT_EQ(arrays.size(), kArrayMax);
        // A liquid cell is a quad of two triangles, hence six indices; ten set cells give 60.
        EXPECT_EQ(PackedInt32Array(arrays[kArrayIndex]).size(), cells_by_id[id_order[size_t(s)]] * 6);
        EXPECT_EQ(arrays[kArrayTexUv].get_type(), Variant::NIL);
        const SurfaceAgreement agreement = measure_surface(surface_mesh(arrays), FrontFace::kClockwise);
        EXPECT_EQ(agreement.front_facing, 1.0);
    }
}

TEST(TerrainMeshArrays, RealTilesFaceTheirNormals) {
    const std::filesystem::path dir = real_data("adt");
    if (dir.empty()) {
        IRONQUAY_SKIP_BECAUSE("no real tiles in the shared real-data folder");
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        const Dictionary tile = ADTLoader().load_adt(gstr(entry.path().string()));
        const SurfaceAgreement ground =
            measure_surface(surface_mesh(ADTLoader().get_ground_mesh_arrays(tile)), FrontFace::kClockwise);
        EXPECT_GT(ground.triangles, 0u);
        // Real ground is rougher than the sample, so these limits are looser than the exact 1.0
        // and the 0.9 used there.
        EXPECT_GT(ground.front_facing, 0.99);
        EXPECT_GT(ground.mean_cosine, 0.8);
        for (const Variant &liquid : ADTLoader().get_liquid_surfaces(tile)) {
            const SurfaceAgreement water =
                measure_surface(surface_mesh(Dictionary(liquid)["arrays"]), FrontFace::kClockwise);
            EXPECT_GT(water.front_facing, 0.99);
        }
    }
}

} // namespace
} // namespace ironquay::testing
