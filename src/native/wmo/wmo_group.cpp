#include "wmo/wmo_group.h"

#include "common/chunks.h"
#include "common/colour_table.h"
#include "wmo/wmo_axes.h"
#include "wmo/wmo_keys.h"

namespace ironquay {

using namespace godot;

namespace {

constexpr size_t kBatchSize = 24;
constexpr size_t kLiquidVertexSize = 8;

// Field offsets of the group's records.
namespace batch {
constexpr uint64_t kIndexStart = 12;
constexpr uint64_t kIndexCount = 16;
constexpr uint64_t kFirstVertex = 18;
constexpr uint64_t kLastVertex = 20;
constexpr uint64_t kFlags = 22;
constexpr uint64_t kMaterialId = 23;
} // namespace batch

namespace liquid_header {
constexpr uint64_t kXVerts = 0;
constexpr uint64_t kYVerts = 4;
constexpr uint64_t kXTiles = 8;
constexpr uint64_t kYTiles = 12;
constexpr uint64_t kCorner = 16;
constexpr uint64_t kMaterialId = 28;
} // namespace liquid_header

constexpr uint64_t kLiquidVertexHeight = 4; // after four bytes of flow data

// Stored records of the vertex streams; the files and every supported target are little-endian.
struct StoredVector { float x, y, z; };
struct StoredUv { float u, v; };
static_assert(sizeof(StoredVector) == 12 && sizeof(StoredUv) == 8, "records must match the file layout");

// Converts count records in one pass straight into dst: each block of records is bounds-checked and copied
// once, then converted by a plain loop the compiler can vectorise.
template <typename Record, typename Out, typename Convert>
void convert_records(const ByteSpan &payload, size_t count, Out *dst, Convert convert) {
    constexpr size_t kBlock = 512;
    Record block[kBlock];
    for (size_t first = 0; first < count; first += kBlock) {
        const size_t n = count - first < kBlock ? count - first : kBlock;
        if (!payload.copy_to(first * sizeof(Record), block, n * sizeof(Record))) return;
        for (size_t i = 0; i < n; ++i) dst[first + i] = convert(block[i]);
    }
}

// A packed array of count zero-filled elements (never asking an empty one for its storage) that convert
// fills.
template <typename Packed, typename Record, typename Convert>
Packed read_stream(const ByteSpan &payload, Convert convert) {
    Packed out;
    const size_t count = count_records(payload, 0, sizeof(Record));
    if (count == 0) return out;
    out.resize(static_cast<int64_t>(count));
    convert_records<Record>(payload, count, out.ptrw(), convert);
    return out;
}

PackedVector3Array read_vectors(const ByteSpan &payload) {
    return read_stream<PackedVector3Array, StoredVector>(
        payload, [](const StoredVector &v) { return wmo_vector(v.x, v.y, v.z); });
}

PackedVector2Array read_uvs(const ByteSpan &payload) {
    return read_stream<PackedVector2Array, StoredUv>(payload, [](const StoredUv &t) { return Vector2(t.u, t.v); });
}

// Vertex colours are stored blue, green, red, alpha.
PackedColorArray read_colors(const ByteSpan &payload) {
    return read_stream<PackedColorArray, uint32_t>(payload, [](uint32_t bgra) {
        return Color(unit_channel(uint8_t(bgra >> 16)), unit_channel(uint8_t(bgra >> 8)), unit_channel(uint8_t(bgra)),
                     unit_channel(uint8_t(bgra >> 24)));
    });
}

PackedInt32Array read_indices(const ByteSpan &payload) {
    return read_stream<PackedInt32Array, uint16_t>(payload, [](uint16_t i) { return static_cast<int32_t>(i); });
}

void append_batches(const ByteSpan &payload, const WmoKeys &keys, Array &batches) {
    const size_t count = count_records(payload, 0, kBatchSize);
    for (size_t i = 0; i < count; ++i) {
        const ByteSpan rec = payload.sub(i * kBatchSize, kBatchSize);
        const int64_t first_vertex = read_u16(rec, batch::kFirstVertex);
        const int64_t last_vertex = read_u16(rec, batch::kLastVertex);
        Dictionary b;
        b[keys.index_start] = static_cast<int64_t>(read_i32(rec, batch::kIndexStart));
        b[keys.index_count] = static_cast<int64_t>(read_u16(rec, batch::kIndexCount));
        b[keys.vertex_start] = first_vertex;
        b[keys.vertex_count] = last_vertex - first_vertex + 1;
        b[keys.material_id] = static_cast<int64_t>(read_u8(rec, batch::kMaterialId));
        b[keys.flags] = static_cast<int64_t>(read_u8(rec, batch::kFlags));
        batches.push_back(b);
    }
}

// The liquid surface, or false when the payload is too short, a count is zero or the declared grid does
// not fit. The grid size is tested piece by piece: 8 x xv x yv can exceed 64 bits for 32-bit counts.
bool read_liquid(const ByteSpan &payload, Dictionary &liquid) {
    if (payload.size < kWmoLiquidHeaderSize) return false;
    const uint32_t xverts = read_u32(payload, liquid_header::kXVerts);
    const uint32_t yverts = read_u32(payload, liquid_header::kYVerts);
    const uint32_t xtiles = read_u32(payload, liquid_header::kXTiles);
    const uint32_t ytiles = read_u32(payload, liquid_header::kYTiles);
    if (xverts == 0 || yverts == 0 || xtiles == 0 || ytiles == 0) return false;
    const uint64_t vertex_count = uint64_t(xverts) * yverts; // below 2^64
    const uint64_t tile_count = uint64_t(xtiles) * ytiles;
    const uint64_t room = payload.size - kWmoLiquidHeaderSize;
    if (vertex_count > room / kLiquidVertexSize) return false;
    const uint64_t tiles_offset = kWmoLiquidHeaderSize + vertex_count * kLiquidVertexSize;
    if (!payload.has(tiles_offset, tile_count)) return false;

    PackedFloat32Array heights;
    heights.resize(static_cast<int64_t>(vertex_count));
    float *h = heights.ptrw();
    for (uint64_t i = 0; i < vertex_count; ++i) {
        h[i] = read_f32(payload, kWmoLiquidHeaderSize + i * kLiquidVertexSize + kLiquidVertexHeight);
    }
    PackedByteArray tiles;
    tiles.resize(static_cast<int64_t>(tile_count));
    payload.copy_to(tiles_offset, tiles.ptrw(), static_cast<size_t>(tile_count));

    liquid["xverts"] = static_cast<int64_t>(static_cast<int32_t>(xverts));
    liquid["yverts"] = static_cast<int64_t>(static_cast<int32_t>(yverts));
    liquid["xtiles"] = static_cast<int64_t>(static_cast<int32_t>(xtiles));
    liquid["ytiles"] = static_cast<int64_t>(static_cast<int32_t>(ytiles));
    const uint64_t corner = liquid_header::kCorner;
    liquid["corner"] = Vector3(read_f32(payload, corner), read_f32(payload, corner + 4), read_f32(payload, corner + 8));
    liquid["material_id"] = static_cast<int64_t>(read_u16(payload, liquid_header::kMaterialId));
    liquid["unit_size"] = kWmoLiquidUnitSize;
    liquid["heights"] = heights;
    liquid["tiles"] = tiles;
    return true;
}

} // namespace

Dictionary parse_wmo_group(const ByteSpan &bytes, const WmoKeys &keys) {
    // Only the first MOGP counts.
    ByteSpan mogp;
    bool found = false;
    walk_chunks(bytes, [&](const Chunk &chunk) {
        if (found || chunk.tag != chunk_tag("MOGP")) return;
        found = true;
        mogp = chunk.payload;
    });
    if (!found || mogp.size < kWmoGroupHeaderSize) return Dictionary();

    Dictionary group;
    PackedVector3Array vertices, normals;
    PackedVector2Array uvs;
    PackedColorArray colors;
    PackedInt32Array indices;
    Array batches;
    walk_chunks(mogp.tail(kWmoGroupHeaderSize), [&](const Chunk &chunk) {
        switch (chunk.tag) {
        case chunk_tag("MOVT"): vertices = read_vectors(chunk.payload); break;
        case chunk_tag("MONR"): normals = read_vectors(chunk.payload); break;
        case chunk_tag("MOTV"): uvs = read_uvs(chunk.payload); break;
        case chunk_tag("MOCV"): colors = read_colors(chunk.payload); break;
        case chunk_tag("MOVI"): indices = read_indices(chunk.payload); break;
        case chunk_tag("MOBA"): append_batches(chunk.payload, keys, batches); break;
        case chunk_tag("MLIQ"): {
            // Stored at once, so "liquid" leads the keys; a later valid MLIQ replaces it in place.
            Dictionary liquid;
            if (read_liquid(chunk.payload, liquid)) group["liquid"] = liquid;
            break;
        }
        default: break;
        }
    });
    group["vertices"] = vertices;
    group["normals"] = normals;
    group["uvs"] = uvs;
    group["colors"] = colors;
    group["indices"] = indices;
    group["batches"] = batches;
    return group;
}

bool is_wmo_group(const ByteSpan &bytes) {
    bool group = false;
    walk_chunks(bytes, [&](const Chunk &chunk) { group = group || chunk.tag == chunk_tag("MOGP"); });
    return group;
}

} // namespace ironquay
