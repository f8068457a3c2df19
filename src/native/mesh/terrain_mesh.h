#pragma once
// Terrain tiles as surfaces: the ground of a tile or of one map chunk (heights, normals, the baked albedo's
// UVs, holes left open) and the tile's liquids, over ADTLoader's dictionaries.
#include "mesh/mesh_surface.h"

#include <vector>

namespace ironquay {

// Vertices a map chunk's ground has: 9 × 9 outer and 8 × 8 inner, in rows of 9 then 8.
constexpr int64_t kChunkGroundVertices = 145;
constexpr int64_t kChunkCells = 64;

// A chunk's cell (row, column) lies under a hole: one bit of the 16-bit mask per 2 × 2 cells, bit
// 4 · (row / 2) + column / 2.
inline bool cell_under_hole(int64_t holes, int row, int column) {
    return (holes >> (4 * (row / 2) + column / 2)) & 1;
}

// Whether a chunk dictionary can give ground: 145 heights and a finite origin.
bool chunk_has_ground(const godot::Dictionary &chunk);

// The ground of one map chunk: its 145 vertices in stored order, unit normals (up where the stored one is
// missing or zero), UVs placing the chunk at (index_x, index_y) of a tile-wide albedo, and four triangles
// around each open cell's inner vertex. Empty when the chunk has no ground or every cell is a hole.
MeshSurface build_chunk_ground(const godot::Dictionary &chunk);

// The ground of every chunk of the tile that has some, in "chunks" order, as one surface. chunks_left_out
// counts the non-empty chunks without ground.
MeshSurface build_tile_ground(const godot::Dictionary &tile, int64_t &chunks_left_out);

// The liquids of one kind: every instance of that liquid id, each cell its mask sets a quad over its
// 9 × 9 surface heights, normals up.
struct TerrainLiquid {
    int64_t liquid_id = 0;
    MeshSurface surface;
};

// The tile's liquids, one surface per liquid id in the order the ids first appear.
std::vector<TerrainLiquid> build_tile_liquids(const godot::Dictionary &tile);

} // namespace ironquay
