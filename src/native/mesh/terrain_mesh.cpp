/*
 * Builds a map tile's ground and liquid surfaces from its chunks. For the ground, read_chunk
 * checks a dictionary and keeps its arrays, a GroundChunk borrows pointers to them, and
 * GroundSurfaceWriter sizes the whole surface from the hole masks before writing the chunks one
 * after another. The writer therefore needs exactly the chunks it was sized for, in the same order
 * and with the same holes. Liquids are instead collected in growing lists, one Builder for each
 * liquid id, and converted at the end.
 */
#include "mesh/terrain_mesh.h"

#include "common/map_geometry.h"
#include "mesh/dictionary_values.h"

#include <algorithm>
#include <cmath>

using namespace godot;

namespace ironquay {

namespace {

// About 4.1667 yards, one of 128 cells along a tile's side.
constexpr float kCellSize = kTileSize / 128.0f; // a chunk's 8 cells span 33.3333 yards
constexpr int64_t kRowStride = 17;              // 9 outer then 8 inner vertices a row
constexpr int64_t kLiquidSide = 9;              // liquid surface heights: 9 × 9 a chunk

// Vertex numbers within a chunk. Outer rows and columns run from 0 to 8, inner ones from 0 to 7:
// outer(8, 8) is 144, the last of the 145, and inner(7, 7) is 135.
constexpr int32_t outer(int r, int c) { return int32_t(kRowStride * r + c); }
constexpr int32_t inner(int r, int c) { return int32_t(kRowStride * r + 9 + c); }

bool finite(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vector3 unit_or_up(const Vector3 &v) {
    const double x = float(v.x), y = float(v.y), z = float(v.z);
    // Summed in double, where the squares of large floats cannot overflow. A NaN or infinite
    // component makes the length non-finite and, like a zero vector, gives straight up.
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length) || length < 1e-12) return Vector3(0, 1, 0);
    return Vector3(float(x / length), float(y / length), float(z / length));
}

// A normal already of unit length within this (in squared length) is kept as it is: the stored normals
// arrive normalised in single precision, and normalising them again in double would cost more than the
// rest of the ground while moving them by at most one unit in the last place.
constexpr float kUnitTolerance = 1e-6f;

// unit_or_up of each of n normals, except those already unit.
void unit_normals(const Vector3 *in, Vector3 *out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float x = in[i].x, y = in[i].y, z = in[i].z;
        const float s = (x * x + y * y) + z * z;
        // A NaN fails both comparisons.
        out[i] = (s >= 1.0f - kUnitTolerance && s <= 1.0f + kUnitTolerance) ? in[i] : unit_or_up(in[i]);
    }
}

// The cell offsets and albedo UV steps of each of a chunk's 145 vertices, the same float products every
// chunk would otherwise compute again.
struct VertexPlace {
    float dx, dz; // cells along +x and +z, in yards
    float ux, uz; // cells over 8
};
struct VertexPlaces {
    VertexPlace of[kChunkGroundVertices];
};
VertexPlaces make_vertex_places() {
    VertexPlaces places{};
    for (int64_t i = 0; i < kChunkGroundVertices; ++i) {
        // Vertex 30 is row 1, column 13, thus inner column 4: 4.5 cells along x and 1.5 along z,
        // or 18.75 and 6.25 yards, with a UV step of 0.5625 and 0.1875.
        const int64_t row = i / kRowStride, column = i % kRowStride;
        const bool is_inner = column >= 9;
        // Cells run along +x and +z: the baker paints chunk (index_x, index_y) at that block of the albedo.
        const float cx = is_inner ? float(column - 9) + 0.5f : float(column);
        const float cz = is_inner ? float(row) + 0.5f : float(row);
        places.of[i] = VertexPlace{cx * kCellSize, cz * kCellSize, cx / 8.0f, cz / 8.0f};
    }
    return places;
}

// The triangles of a chunk without holes, from vertex 0: four around each cell's inner vertex, clockwise
// seen from above (+y).
struct CellFans {
    int32_t of[64][12];
};
CellFans make_cell_fans() {
    CellFans fans{};
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int32_t m = inner(r, c);
            // For the first cell m is 9 and the corners are 0, 1, 17 and 18, giving the triangles
            // 9 0 1, 9 1 18, 9 18 17 and 9 17 0.
            const int32_t tl = outer(r, c), tr = outer(r, c + 1);
            const int32_t bl = outer(r + 1, c), br = outer(r + 1, c + 1);
            const int32_t fan[12] = {m, tl, tr, m, tr, br, m, br, bl, m, bl, tl};
            std::copy(fan, fan + 12, fans.of[r * 8 + c]);
        }
    }
    return fans;
}

// What one chunk's ground is made of, read once from its dictionary (whose arrays it keeps alive).
struct ChunkGround {
    PackedFloat32Array heights;
    PackedVector3Array normals;
    Vector3 origin;
    int64_t holes = 0;
    float index_x = 0, index_y = 0;

    // The view borrows pointers, so this object must outlive it with its arrays unchanged. Normals
    // of any count but 145 are passed as null, which makes the writer use straight up.
    GroundChunk view() const {
        GroundChunk g;
        g.heights = heights.ptr();
        g.normals = normals.size() == kChunkGroundVertices ? normals.ptr() : nullptr;
        g.origin = origin;
        g.holes = holes;
        g.index_x = index_x;
        g.index_y = index_y;
        return g;
    }
};

// Heights and a finite origin are required; normals, holes and indices have fallbacks. When it
// gives false, out may be partly filled and must not be used.
bool read_chunk(const Dictionary &chunk, ChunkGround &out) {
    out.heights = chunk.get("heights", PackedFloat32Array());
    const Variant origin = chunk.get("origin", Variant());
    if (out.heights.size() != kChunkGroundVertices || origin.get_type() != Variant::VECTOR3) return false;
    out.origin = origin;
    // Every vertex is placed from the origin, so a bad one spoils the whole chunk, whereas a
    // single bad height is merely replaced when the vertices are written.
    if (!finite(out.origin)) return false;
    out.normals = chunk.get("normals", PackedVector3Array());
    out.holes = int_of(chunk, "holes", 0) & 0xFFFF;
    out.index_x = float(int_of(chunk, "index_x", 0));
    out.index_y = float(int_of(chunk, "index_y", 0));
    return true;
}

// Uses the same hole test as write_chunk; the index array is sized from this count, so the two
// must agree or the writing would miss its end.
int64_t open_cells(int64_t holes) {
    int64_t open = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) open += cell_under_hole(holes, r, c) ? 0 : 1;
    return open;
}

// Writes one chunk's vertices from vertex `base` on and its triangles from `index` on; returns the next
// free index.
int64_t write_chunk(const GroundChunk &chunk, const VertexPlaces &places, const CellFans &fans, int32_t base,
                    Vector3 *position, Vector3 *normal, Vector2 *uv, int32_t *index) {
    const float *heights = chunk.heights;
    const Vector3 *normals = chunk.normals;
    const float ox = float(chunk.origin.x), oy = float(chunk.origin.y), oz = float(chunk.origin.z);
    for (int64_t i = 0; i < kChunkGroundVertices; ++i) {
        const VertexPlace &p = places.of[i];
        const float h = heights[i];
        // A height is relative to the chunk's origin; a non-finite one puts the vertex at the
        // origin's own level.
        position[base + i] = Vector3(ox + p.dx, oy + (std::isfinite(h) ? h : 0.0f), oz + p.dz);
        // UVs span the whole tile. The right edge of chunk 3 and the left edge of chunk 4 both
        // come to 4 / kChunksPerSide, so neighbours meet without a seam.
        uv[base + i] = Vector2((chunk.index_x + p.ux) / float(kChunksPerSide),
                               (chunk.index_y + p.uz) / float(kChunksPerSide));
    }
    if (normals) {
        unit_normals(normals, normal + base, kChunkGroundVertices);
    } else {
        std::fill(normal + base, normal + base + kChunkGroundVertices, Vector3(0, 1, 0));
    }
    int64_t at = 0;
    // Holes remove triangles only. All 145 vertices are still written, which keeps each chunk's
    // base a plain multiple of 145.
    for (int cell = 0; cell < 64; ++cell) {
        if (cell_under_hole(chunk.holes, cell / 8, cell % 8)) continue;
        for (int k = 0; k < 12; ++k) index[at + k] = base + fans.of[cell][k];
        at += 12;
    }
    // The number of indices written, counted from the pointer passed in; the writer adds it to its
    // running position.
    return at;
}

} // namespace

// Takes one hole mask for each chunk to come and allocates everything at once. Two chunks, one
// with 4 cells hidden, have 124 open cells: 496 triangles, 1488 indices and 290 vertices. With no
// open cell at all nothing is allocated, and write and finish check empty_ for that.
GroundSurfaceWriter::GroundSurfaceWriter(const std::vector<int64_t> &holes) {
    int64_t triangles = 0;
    for (int64_t h : holes) triangles += open_cells(h) * 4;
    empty_ = triangles == 0;
    if (empty_) return;
    const int64_t vertices = int64_t(holes.size()) * kChunkGroundVertices;
    surface_.vertices.resize(vertices);
    surface_.normals.resize(vertices);
    surface_.uvs.resize(vertices);
    surface_.indices.resize(triangles * 3);
}

void GroundSurfaceWriter::write(const GroundChunk &chunk) {
    // Both tables are the same for every chunk, so they are built on the first call and then
    // shared by all writers.
    static const VertexPlaces places = make_vertex_places();
    static const CellFans fans = make_cell_fans();
    if (empty_) return;
    // Nothing checks here that a chunk was announced to the constructor; one write too many would
    // run past the arrays.
    index_at_ += write_chunk(chunk, places, fans, int32_t(chunk_ * kChunkGroundVertices), surface_.vertices.ptrw(),
                             surface_.normals.ptrw(), surface_.uvs.ptrw(), surface_.indices.ptrw() + index_at_);
    ++chunk_;
}

// Moves the surface out, so the writer is finished with after this call.
MeshSurface GroundSurfaceWriter::finish() { return empty_ ? MeshSurface() : std::move(surface_); }

MeshSurface build_ground_surface(const std::vector<GroundChunk> &chunks) {
    std::vector<int64_t> holes;
    holes.reserve(chunks.size());
    // The masks are gathered first because the writer must know its full size before the first
    // chunk is written.
    for (const GroundChunk &chunk : chunks) holes.push_back(chunk.holes);
    GroundSurfaceWriter writer(holes);
    for (const GroundChunk &chunk : chunks) writer.write(chunk);
    return writer.finish();
}

namespace {

// The chunks own the arrays that the views point into, and they stay alive in the caller until the
// surface is built.
MeshSurface build_ground(const std::vector<ChunkGround> &chunks) {
    std::vector<GroundChunk> views;
    views.reserve(chunks.size());
    for (const ChunkGround &chunk : chunks) views.push_back(chunk.view());
    return build_ground_surface(views);
}

} // namespace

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
        // An empty entry is passed over without being counted; chunks_left_out counts just those
        // that hold something but cannot be read.
        if (chunk.is_empty()) continue;
        ChunkGround ground;
        if (read_chunk(chunk, ground)) chunks.push_back(std::move(ground));
        else ++chunks_left_out;
    }
    return build_ground(chunks);
}

// Collects one liquid kind's cells, sharing each instance's corner vertices.
struct LiquidSurfaces::Builder {
    std::vector<Vector3> positions;
    std::vector<int32_t> indices;

    void add_instance(const Vector3 &origin, const uint8_t *cells, const float *height) {
        // Maps the 9 × 9 grid points to vertex numbers, for this instance alone: two cells side by
        // side share an edge and need 6 vertices, while separate instances never share any.
        int32_t vertex_of[kLiquidSide * kLiquidSide];
        std::fill(std::begin(vertex_of), std::end(vertex_of), -1);
        auto vertex = [&](int r, int c) {
            int32_t &slot = vertex_of[r * kLiquidSide + c];
            if (slot < 0) {
                const float h = height[r * kLiquidSide + c];
                slot = int32_t(positions.size());
                // The height is used as y directly, without the origin's y that the ground adds. A
                // vertex is made only when a visible cell first asks for it.
                positions.emplace_back(float(origin.x) + float(c) * kCellSize, std::isfinite(h) ? h : 0.0f,
                                       float(origin.z) + float(r) * kCellSize);
            }
            return slot;
        };
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if (cells[r * 8 + c] == 0) continue;
                // These calls also fix the numbering: the first visible cell gets tl 0, tr 1, bl 2
                // and br 3, and so the indices 0 3 2 and 0 1 3.
                const int32_t tl = vertex(r, c), tr = vertex(r, c + 1), bl = vertex(r + 1, c), br = vertex(r + 1, c + 1);
                // Clockwise seen from above.
                indices.insert(indices.end(), {tl, br, bl, tl, tr, br});
            }
        }
    }

    // Normals all point straight up. The UV streams stay empty, and surface_arrays then leaves
    // their slots null.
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

// Defined below Builder because creating and destroying the list of builders needs its full type.
LiquidSurfaces::LiquidSurfaces() = default;
LiquidSurfaces::~LiquidSurfaces() = default;

void LiquidSurfaces::add(int64_t liquid_id, const Vector3 &origin, const uint8_t *cells, const float *heights) {
    const auto known = std::find(ids_.begin(), ids_.end(), liquid_id);
    // ids_ and builders_ run in parallel. The position is worked out before push_back, which may
    // invalidate the iterator; for a new id it equals the old size, which is the slot about to be
    // added.
    const size_t kind = size_t(known - ids_.begin());
    if (known == ids_.end()) {
        ids_.push_back(liquid_id);
        builders_.emplace_back();
    }
    builders_[kind].add_instance(origin, cells, heights);
}

std::vector<TerrainLiquid> LiquidSurfaces::surfaces() const {
    std::vector<TerrainLiquid> out;
    for (size_t k = 0; k < ids_.size(); ++k) {
        TerrainLiquid liquid;
        liquid.liquid_id = ids_[k];
        liquid.surface = builders_[k].surface();
        // Kinds come out in the order they were first added; one whose every cell was masked out
        // has no triangles and is dropped.
        if (!liquid.surface.is_empty()) out.push_back(std::move(liquid));
    }
    return out;
}

Array liquid_surface_entries(const std::vector<TerrainLiquid> &liquids) {
    Array out;
    for (const TerrainLiquid &liquid : liquids) {
        Dictionary entry;
        entry["liquid_id"] = liquid.liquid_id;
        entry["arrays"] = surface_arrays(liquid.surface);
        out.push_back(entry);
    }
    return out;
}

std::vector<TerrainLiquid> build_tile_liquids(const Dictionary &tile) {
    const Array chunks = tile.get("chunks", Array());
    LiquidSurfaces liquids;
    for (int64_t i = 0; i < chunks.size(); ++i) {
        const Dictionary chunk = chunks[i];
        ChunkGround ground;
        // A liquid is placed by its chunk's origin, so chunks whose ground cannot be read lose
        // their liquids too.
        if (chunk.is_empty() || !read_chunk(chunk, ground)) continue;
        const Array instances = chunk.get("liquids", Array());
        for (int64_t l = 0; l < instances.size(); ++l) {
            const Dictionary liquid = instances[l];
            const PackedByteArray mask = liquid.get("mask", PackedByteArray());
            const PackedFloat32Array heights = liquid.get("heights", PackedFloat32Array());
            // add_instance reads 64 mask bytes and may read any of 81 heights through bare
            // pointers, so shorter arrays are turned away here. Longer ones pass, and their extra
            // values are ignored.
            if (mask.size() < kChunkCells || heights.size() < kLiquidSide * kLiquidSide) continue;
            // Instances without an integer "liquid_id" are gathered together under 0.
            liquids.add(int_of(liquid, "liquid_id", 0), ground.origin, mask.ptr(), heights.ptr());
        }
    }
    return liquids.surfaces();
}

} // namespace ironquay
