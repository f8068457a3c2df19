/*
 * Turns the chunks of a terrain tile into one ground surface and one surface per liquid id. Each
 * chunk is first read and checked into a ChunkGround; the ground path then counts open cells,
 * sizes the buffers once and fills them through raw pointers. The liquid path uses the same chunk
 * check for the origin, but grows its vertices on demand in a builder per id. Both paths lay cells
 * out from the chunk's origin with columns along +x and rows along +z, so liquid and ground line
 * up.
 */
#include "mesh/terrain_mesh.h"

#include "common/map_geometry.h"
#include "mesh/dictionary_values.h"

#include <algorithm>
#include <cmath>

using namespace godot;

namespace ironquay {

namespace {

// 33.3333 / 8 makes a cell about 4.1667 yards wide.
constexpr float kCellSize = kTileSize / 128.0f; // a chunk's 8 cells span 33.3333 yards
constexpr int64_t kRowStride = 17;              // 9 outer then 8 inner vertices a row
constexpr int64_t kLiquidSide = 9;              // liquid surface heights: 9 × 9 a chunk

// Both index into the 145 stored vertices: outer(1, 0) is 17, inner(0, 0) is 9, inner(7, 7) is 135
// and outer(8, 8) is 144, the last one.
constexpr int32_t outer(int r, int c) { return int32_t(kRowStride * r + c); }
constexpr int32_t inner(int r, int c) { return int32_t(kRowStride * r + 9 + c); }

bool finite(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The squares are summed in double, where large float components cannot overflow. A NaN or
// infinite component makes the length non-finite and so ends in the up vector, as does a length
// too small to divide by.
Vector3 unit_or_up(const Vector3 &v) {
    const double x = float(v.x), y = float(v.y), z = float(v.z);
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length) || length < 1e-12) return Vector3(0, 1, 0);
    return Vector3(float(x / length), float(y / length), float(z / length));
}

// What one chunk's ground is made of, read once from its dictionary.
struct ChunkGround {
    PackedFloat32Array heights;
    PackedVector3Array normals;
    Vector3 origin;
    // Low 16 bits of the stored value, the form cell_under_hole expects.
    int64_t holes = 0;
    // The chunk's place in the tile; it affects the UVs, while positions come from the origin.
    float index_x = 0, index_y = 0;
};

// On false, `out` may be partly filled and must be discarded, as the callers here do.
bool read_chunk(const Dictionary &chunk, ChunkGround &out) {
    out.heights = chunk.get("heights", PackedFloat32Array());
    const Variant origin = chunk.get("origin", Variant());
    // The count must match exactly because write_chunk reads 145 heights unchecked. A missing
    // origin arrives as a nil Variant and fails the type test instead of passing for (0, 0, 0).
    if (out.heights.size() != kChunkGroundVertices || origin.get_type() != Variant::VECTOR3) return false;
    out.origin = origin;
    if (!finite(out.origin)) return false;
    out.normals = chunk.get("normals", PackedVector3Array());
    out.holes = int_of(chunk, "holes", 0) & 0xFFFF;
    out.index_x = float(int_of(chunk, "index_x", 0));
    out.index_y = float(int_of(chunk, "index_y", 0));
    return true;
}

// Has to use the same hole test as write_chunk, since the index buffer is sized from this count. A
// mask of 1 covers the 2 × 2 cells at the top left and leaves 60 open.
int64_t open_cells(int64_t holes) {
    int64_t open = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) open += cell_under_hole(holes, r, c) ? 0 : 1;
    return open;
}

// Writes one chunk's vertices from vertex `base` on and its triangles from `index` on; returns the next
// free index.
int64_t write_chunk(const ChunkGround &chunk, int32_t base, Vector3 *position, Vector3 *normal, Vector2 *uv,
                    int32_t *index) {
    const float *heights = chunk.heights.ptr();
    // Normals are taken as a full set or not at all; with another count the whole chunk points up.
    const bool has_normals = chunk.normals.size() == kChunkGroundVertices;
    const Vector3 *normals = has_normals ? chunk.normals.ptr() : nullptr;
    for (int64_t i = 0; i < kChunkGroundVertices; ++i) {
        // Vertex 26 is row 1, column 9, so it is the first inner vertex of that row, at cx = 0.5
        // and cz = 1.5.
        const int64_t row = i / kRowStride, column = i % kRowStride;
        const bool is_inner = column >= 9;
        // Cells run along +x and +z: the baker paints chunk (index_x, index_y) at that block of the albedo.
        const float cx = is_inner ? float(column - 9) + 0.5f : float(column);
        const float cz = is_inner ? float(row) + 0.5f : float(row);
        const float h = heights[i];
        // Heights are relative to the origin's y, so a non-finite one puts the vertex at origin.y.
        position[base + i] = Vector3(float(chunk.origin.x) + cx * kCellSize,
                                     float(chunk.origin.y) + (std::isfinite(h) ? h : 0.0f),
                                     float(chunk.origin.z) + cz * kCellSize);
        normal[base + i] = has_normals ? unit_or_up(normals[i]) : Vector3(0, 1, 0);
        // The far edge of one chunk (cx = 8) gets the same u as the near edge of the next (cx =
        // 0), so the albedo runs on without a seam.
        uv[base + i] = Vector2((chunk.index_x + cx / 8.0f) / float(kChunksPerSide),
                               (chunk.index_y + cz / 8.0f) / float(kChunksPerSide));
    }
    // Counted from the `index` pointer passed in, so the caller adds the result to its own running
    // offset.
    int64_t at = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // A hole drops the cell's triangles but keeps its vertices, so the fixed vertex
            // numbering holds.
            if (cell_under_hole(chunk.holes, r, c)) continue;
            // For cell (0, 0) with base 0, m is 9 and the corners are 0, 1, 17 and 18.
            const int32_t m = base + inner(r, c);
            const int32_t tl = base + outer(r, c), tr = base + outer(r, c + 1);
            const int32_t bl = base + outer(r + 1, c), br = base + outer(r + 1, c + 1);
            // Four triangles around the inner vertex, clockwise seen from above (+y).
            const int32_t fan[12] = {m, tl, tr, m, tr, br, m, br, bl, m, bl, tl};
            std::copy(fan, fan + 12, index + at);
            at += 12;
        }
    }
    return at;
}

MeshSurface build_ground(const std::vector<ChunkGround> &chunks) {
    MeshSurface surface;
    int64_t triangles = 0;
    // Four triangles per open cell, counted up front so that the index buffer needs no growth
    // while it is written.
    for (const ChunkGround &chunk : chunks) triangles += open_cells(chunk.holes) * 4;
    if (triangles == 0) return surface;
    // A chunk whose cells are all holes still takes its 145 vertices, which lets chunk k start at
    // k · 145.
    const int64_t vertices = int64_t(chunks.size()) * kChunkGroundVertices;
    surface.vertices.resize(vertices);
    surface.normals.resize(vertices);
    surface.uvs.resize(vertices);
    surface.indices.resize(triangles * 3);
    // Write pointers are taken after the resizes, because a resize may move the storage.
    Vector3 *position = surface.vertices.ptrw();
    Vector3 *normal = surface.normals.ptrw();
    Vector2 *uv = surface.uvs.ptrw();
    int32_t *index = surface.indices.ptrw();
    int64_t at = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        at += write_chunk(chunks[k], int32_t(k * kChunkGroundVertices), position, normal, uv, index + at);
    }
    return surface;
}

} // namespace

// Runs the full read and drops the result, so the answer cannot differ from what the builders
// accept.
bool chunk_has_ground(const Dictionary &chunk) {
    ChunkGround ground;
    return read_chunk(chunk, ground);
}

MeshSurface build_chunk_ground(const Dictionary &chunk) {
    std::vector<ChunkGround> chunks(1);
    if (!read_chunk(chunk, chunks[0])) return MeshSurface();
    return build_ground(chunks);
}

MeshSurface build_tile_ground(const Dictionary &tile, int64_t &chunks_left_out) {
    chunks_left_out = 0;
    const Array chunk_values = tile.get("chunks", Array());
    std::vector<ChunkGround> chunks;
    chunks.reserve(size_t(chunk_values.size()));
    for (int64_t i = 0; i < chunk_values.size(); ++i) {
        const Dictionary chunk = chunk_values[i];
        // An empty dictionary marks an absent chunk and is not counted as left out.
        if (chunk.is_empty()) continue;
        ChunkGround ground;
        if (read_chunk(chunk, ground)) chunks.push_back(std::move(ground));
        else ++chunks_left_out;
    }
    return build_ground(chunks);
}

namespace {

// Collects one liquid kind's cells, sharing each instance's corner vertices.
struct LiquidBuilder {
    // Both vectors keep growing over the instances added, so the indices count from the builder's
    // first vertex, not the instance's.
    std::vector<Vector3> positions;
    std::vector<int32_t> indices;

    void add_instance(const Vector3 &origin, const PackedByteArray &mask, const PackedFloat32Array &heights) {
        // Maps each of the 81 grid corners to its vertex, with -1 for one not yet made. It starts
        // afresh per instance, so touching instances do not share vertices.
        int32_t vertex_of[kLiquidSide * kLiquidSide];
        std::fill(std::begin(vertex_of), std::end(vertex_of), -1);
        const uint8_t *cells = mask.ptr();
        const float *height = heights.ptr();
        // Makes a corner's vertex on first use. One wet cell yields 4 vertices, two side by side
        // yield 6, and corners that touch no wet cell yield none.
        auto vertex = [&](int r, int c) {
            int32_t &slot = vertex_of[r * kLiquidSide + c];
            if (slot < 0) {
                const float h = height[r * kLiquidSide + c];
                slot = int32_t(positions.size());
                // Liquid heights are used as they stand, without origin.y, unlike the ground's.
                positions.emplace_back(float(origin.x) + float(c) * kCellSize, std::isfinite(h) ? h : 0.0f,
                                       float(origin.z) + float(r) * kCellSize);
            }
            return slot;
        };
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if (cells[r * 8 + c] == 0) continue;
                const int32_t tl = vertex(r, c), tr = vertex(r, c + 1), bl = vertex(r + 1, c), br = vertex(r + 1, c + 1);
                // Clockwise seen from above.
                indices.insert(indices.end(), {tl, br, bl, tl, tr, br});
            }
        }
    }

    MeshSurface surface() const {
        MeshSurface out;
        if (indices.empty()) return out;
        const int64_t n = int64_t(positions.size());
        out.vertices.resize(n);
        out.normals.resize(n);
        std::copy(positions.begin(), positions.end(), out.vertices.ptrw());
        std::fill(out.normals.ptrw(), out.normals.ptrw() + n, Vector3(0, 1, 0));
        out.indices.resize(int64_t(indices.size()));
        std::copy(indices.begin(), indices.end(), out.indices.ptrw());
        return out;
    }
};

} // namespace

std::vector<TerrainLiquid> build_tile_liquids(const Dictionary &tile) {
    const Array chunks = tile.get("chunks", Array());
    std::vector<int64_t> ids;
    std::vector<LiquidBuilder> builders;
    for (int64_t i = 0; i < chunks.size(); ++i) {
        const Dictionary chunk = chunks[i];
        ChunkGround ground;
        // A chunk that cannot give ground contributes no liquid either, since its origin comes
        // from the same read.
        if (chunk.is_empty() || !read_chunk(chunk, ground)) continue;
        const Array liquids = chunk.get("liquids", Array());
        for (int64_t l = 0; l < liquids.size(); ++l) {
            const Dictionary liquid = liquids[l];
            const PackedByteArray mask = liquid.get("mask", PackedByteArray());
            const PackedFloat32Array heights = liquid.get("heights", PackedFloat32Array());
            // add_instance reads 64 mask bytes and 81 heights unchecked, so shorter arrays are
            // skipped here; longer ones are accepted and their surplus ignored.
            if (mask.size() < kChunkCells || heights.size() < kLiquidSide * kLiquidSide) continue;
            const int64_t id = int_of(liquid, "liquid_id", 0);
            const auto known = std::find(ids.begin(), ids.end(), id);
            // Taken before push_back, which may invalidate `known`. For a new id it equals
            // ids.size(), exactly the slot the new builder is about to get; ids and builders must
            // grow together for this to hold.
            const size_t kind = size_t(known - ids.begin());
            if (known == ids.end()) {
                ids.push_back(id);
                builders.emplace_back();
            }
            builders[kind].add_instance(ground.origin, mask, heights);
        }
    }
    std::vector<TerrainLiquid> out;
    for (size_t k = 0; k < ids.size(); ++k) {
        TerrainLiquid liquid;
        liquid.liquid_id = ids[k];
        liquid.surface = builders[k].surface();
        // An id whose masks set no cell has a builder but no triangles, and is dropped.
        if (!liquid.surface.is_empty()) out.push_back(std::move(liquid));
    }
    return out;
}

} // namespace ironquay
