#include "terrain/map_chunk.h"

#include "common/map_geometry.h"
#include "terrain/alpha_maps.h"
#include "terrain/liquids.h"
#include "terrain/record_array.h"

#include <cmath>

namespace ironquay {

namespace {

// Header fields, as payload offsets.
constexpr uint64_t kFlags = 0;
constexpr uint64_t kIndexX = 4;
constexpr uint64_t kIndexY = 8;
constexpr uint64_t kLayerCount = 12;
constexpr uint64_t kHeightsOffset = 20;
constexpr uint64_t kNormalsOffset = 24;
constexpr uint64_t kLayersOffset = 28;
constexpr uint64_t kAlphaOffset = 36;
constexpr uint64_t kAlphaSize = 40;
constexpr uint64_t kHoles = 60;
constexpr uint64_t kPosition = 104;

constexpr uint64_t kHeightsBytes = kMapChunkVertices * 4;
constexpr uint64_t kNormalsBytes = kMapChunkVertices * 3;

// Header offsets count from the MCNK's own 8-byte header and point at the sub-chunk's header, so the
// sub-chunk's data starts at payload + offset. Anything below 8 means the sub-chunk is absent.
ByteSpan sub_chunk_data(const ByteSpan &mcnk, uint32_t offset, uint64_t length) {
    if (offset < 8) return ByteSpan();
    return mcnk.sub(offset, length);
}

godot::PackedFloat32Array read_heights(const ByteSpan &mcnk) {
    godot::PackedFloat32Array heights;
    const ByteSpan data = sub_chunk_data(mcnk, read_u32(mcnk, kHeightsOffset), kHeightsBytes);
    if (data.empty()) return heights;
    heights.resize(static_cast<int64_t>(kMapChunkVertices));
    data.copy_to(0, heights.ptrw(), kHeightsBytes);
    return heights;
}

godot::PackedVector3Array read_normals(const ByteSpan &mcnk) {
    godot::PackedVector3Array normals;
    const ByteSpan data = sub_chunk_data(mcnk, read_u32(mcnk, kNormalsOffset), kNormalsBytes);
    if (data.empty()) return normals;
    normals.resize(static_cast<int64_t>(kMapChunkVertices));
    godot::Vector3 *out = normals.ptrw();
    for (size_t v = 0; v < kMapChunkVertices; ++v) {
        // Stored as (-z, -x, y) of the engine's axes, the order the chunk origin uses: the third byte is
        // up. The negations keep their negative zeros.
        const float x = -(static_cast<float>(read_i8(data, v * 3 + 1)) / 127.0f);
        const float y = static_cast<float>(read_i8(data, v * 3 + 2)) / 127.0f;
        const float z = -(static_cast<float>(read_i8(data, v * 3)) / 127.0f);
        const float s = (x * x + y * y) + z * z;
        if (s == 0.0f) {
            out[v] = godot::Vector3(0.0f, 0.0f, 0.0f);
        } else {
            const float length = std::sqrt(s);
            out[v] = godot::Vector3(x / length, y / length, z / length);
        }
    }
    return normals;
}

godot::Array read_layers(const ByteSpan &records, const TerrainKeys &keys) {
    return read_record_array(records, kLayerRecordSize, [&keys](const ByteSpan &record) {
        godot::Dictionary layer;
        layer.set(keys.texture_id, read_i32(record, layer_field::texture_id));
        layer.set(keys.flags, read_i32(record, layer_field::flags));
        layer.set(keys.effect_id, read_i32(record, layer_field::effect_id));
        layer.set(keys.alpha_offset, read_i32(record, layer_field::alpha_offset));
        return layer;
    });
}

// The whole layer records, or an empty span when the header's count or offset does not fit.
ByteSpan layer_records(const ByteSpan &mcnk) {
    const uint32_t count = read_u32(mcnk, kLayerCount);
    if (count == 0) return ByteSpan();
    return sub_chunk_data(mcnk, read_u32(mcnk, kLayersOffset), uint64_t(count) * kLayerRecordSize);
}

// The MCAL data, or false when the header does not place one inside the chunk. Alpha size counts the
// sub-chunk's 8-byte header, so a size of 8 is an MCAL that is present and empty.
bool find_alpha_data(const ByteSpan &mcnk, ByteSpan &data) {
    const uint32_t offset = read_u32(mcnk, kAlphaOffset);
    const uint32_t size = read_u32(mcnk, kAlphaSize);
    if (offset < 8 || size < 8 || !mcnk.has(offset, uint64_t(size) - 8)) return false;
    data = mcnk.sub(offset, uint64_t(size) - 8);
    return true;
}

} // namespace

godot::Dictionary parse_map_chunk(const ByteSpan &mcnk, const ByteSpan &mh2o, const TerrainKeys &keys,
                                  LiquidBudget &liquid_budget) {
    const uint32_t flags = read_u32(mcnk, kFlags);
    const int32_t index_x = read_i32(mcnk, kIndexX);
    const int32_t index_y = read_i32(mcnk, kIndexY);
    const float p0 = read_f32(mcnk, kPosition);
    const float p1 = read_f32(mcnk, kPosition + 4);
    const float p2 = read_f32(mcnk, kPosition + 8);

    const ByteSpan records = layer_records(mcnk);
    godot::Array alpha_maps;
    ByteSpan alpha;
    if (find_alpha_data(mcnk, alpha)) alpha_maps = read_alpha_maps(alpha, records, flags);

    godot::Dictionary chunk;
    chunk.set(keys.index_x, index_x);
    chunk.set(keys.index_y, index_y);
    chunk.set(keys.origin, godot::Vector3(kMapHalfExtent - p1, p2, kMapHalfExtent - p0));
    chunk.set(keys.heights, read_heights(mcnk));
    chunk.set(keys.normals, read_normals(mcnk));
    chunk.set(keys.holes, read_u16(mcnk, kHoles));
    chunk.set(keys.layers, read_layers(records, keys));
    chunk.set(keys.alpha_maps, alpha_maps);
    chunk.set(keys.liquids,
              read_chunk_liquids(mh2o, static_cast<uint32_t>(index_x), static_cast<uint32_t>(index_y),
                                 keys, liquid_budget));
    return chunk;
}

} // namespace ironquay
