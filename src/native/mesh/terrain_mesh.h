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

// One map chunk's ground as plain values, whether read from a tile dictionary or straight from the tile's
// bytes: both paths draw through the same writer, so they give the same arrays bit for bit.
struct GroundChunk {
    const float *heights = nullptr;                // 145, as stored
    const godot::Vector3 *normals = nullptr;       // 145, or null for "up" everywhere
    godot::Vector3 origin;                         // finite
    int64_t holes = 0;                             // 16-bit mask
    float index_x = 0, index_y = 0;
};

// The ground of the chunks, in order, as one surface (empty when no cell is open).
MeshSurface build_ground_surface(const std::vector<GroundChunk> &chunks);

// The same surface written a chunk at a time, so a chunk's values need to live only while it is written:
// made for the chunks' hole masks in order, then given every chunk once in that order.
class GroundSurfaceWriter {
public:
    explicit GroundSurfaceWriter(const std::vector<int64_t> &holes);
    void write(const GroundChunk &chunk);
    MeshSurface finish();

private:
    MeshSurface surface_;
    int64_t chunk_ = 0;
    int64_t index_at_ = 0;
    bool empty_ = true;
};

// The liquids of one kind: every instance of that liquid id, each cell its mask sets a quad over its
// 9 × 9 surface heights, normals up.
struct TerrainLiquid {
    int64_t liquid_id = 0;
    MeshSurface surface;
};

// Liquid instances gathered by id, in the order the ids first appear.
class LiquidSurfaces {
public:
    LiquidSurfaces();
    ~LiquidSurfaces();
    LiquidSurfaces(const LiquidSurfaces &) = delete;
    LiquidSurfaces &operator=(const LiquidSurfaces &) = delete;

    // One instance over the chunk at origin: 64 cells (non-zero = water) and 9 × 9 heights.
    void add(int64_t liquid_id, const godot::Vector3 &origin, const uint8_t *cells, const float *heights);
    // One surface per id that has a cell.
    std::vector<TerrainLiquid> surfaces() const;

private:
    struct Builder;
    std::vector<int64_t> ids_;
    std::vector<Builder> builders_;
};

// {"liquid_id", "arrays"} per liquid, the form ADTLoader gives them in.
godot::Array liquid_surface_entries(const std::vector<TerrainLiquid> &liquids);

// Whether a chunk dictionary can give ground: 145 heights and a finite origin.
bool chunk_has_ground(const godot::Dictionary &chunk);

// The ground of one map chunk: its 145 vertices in stored order, unit normals (up where the stored one is
// missing or zero), UVs placing the chunk at (index_x, index_y) of a tile-wide albedo, and four triangles
// around each open cell's inner vertex. Empty when the chunk has no ground or every cell is a hole.
MeshSurface build_chunk_ground(const godot::Dictionary &chunk);

// The ground of every chunk of the tile that has some, in "chunks" order, as one surface. chunks_left_out
// counts the non-empty chunks without ground.
MeshSurface build_tile_ground(const godot::Dictionary &tile, int64_t &chunks_left_out);

// The tile's liquids, one surface per liquid id in the order the ids first appear.
std::vector<TerrainLiquid> build_tile_liquids(const godot::Dictionary &tile);

} // namespace ironquay
