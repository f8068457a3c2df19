#include "terrain/map_chunk.h"

#include "common/map_geometry.h"
#include "terrain/alpha_maps.h"
#include "terrain/liquids.h"
#include "terrain/record_array.h"

#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// b / 127 for every stored byte b (indexed by the byte's bits), the same division the formula makes.
struct ByteUnits {
    float of[256];
};
constexpr ByteUnits make_byte_units() {
    ByteUnits units{};
    for (int b = 0; b < 256; ++b) units.of[b] = static_cast<float>(static_cast<int8_t>(b)) / 127.0f;
    return units;
}
constexpr ByteUnits kByteUnits = make_byte_units();

// Stored as (-z, -x, y) of the engine's axes, the order the chunk origin uses: the third byte is up. The
// negations keep their negative zeros; a zero vector stays (0, 0, 0).
inline void normal_scalar(float x, float y, float z, godot::Vector3 &out) {
    const float s = (x * x + y * y) + z * z;
    if (s == 0.0f) {
        out = godot::Vector3(0.0f, 0.0f, 0.0f);
    } else {
        const float length = std::sqrt(s);
        out = godot::Vector3(x / length, y / length, z / length);
    }
}

} // namespace

void decode_normals(const uint8_t *in, godot::Vector3 *out) {
    size_t v = 0;
#ifdef __SSE2__
    // Four vertices at a time: the same IEEE operations in the same order, so every lane equals the
    // scalar result bit for bit (a zero vector's lanes are masked to +0 after the 0 / 0).
    for (; v + 4 <= kMapChunkVertices; v += 4) {
        alignas(16) float x[4], y[4], z[4];
        for (size_t k = 0; k < 4; ++k) {
            const uint8_t *n = in + (v + k) * 3;
            x[k] = -kByteUnits.of[n[1]];
            y[k] = kByteUnits.of[n[2]];
            z[k] = -kByteUnits.of[n[0]];
        }
        const __m128 vx = _mm_load_ps(x), vy = _mm_load_ps(y), vz = _mm_load_ps(z);
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
        const __m128 length = _mm_sqrt_ps(s);
        const __m128 nonzero = _mm_cmpneq_ps(s, _mm_setzero_ps());
        _mm_store_ps(x, _mm_and_ps(nonzero, _mm_div_ps(vx, length)));
        _mm_store_ps(y, _mm_and_ps(nonzero, _mm_div_ps(vy, length)));
        _mm_store_ps(z, _mm_and_ps(nonzero, _mm_div_ps(vz, length)));
        for (size_t k = 0; k < 4; ++k) out[v + k] = godot::Vector3(x[k], y[k], z[k]);
    }
#endif
    for (; v < kMapChunkVertices; ++v) {
        const uint8_t *n = in + v * 3;
        normal_scalar(-kByteUnits.of[n[1]], kByteUnits.of[n[2]], -kByteUnits.of[n[0]], out[v]);
    }
}

namespace {

godot::PackedFloat32Array read_heights(const ByteSpan &data) {
    godot::PackedFloat32Array heights;
    if (data.empty()) return heights;
    heights.resize(static_cast<int64_t>(kMapChunkVertices));
    data.copy_to(0, heights.ptrw(), kHeightsBytes);
    return heights;
}

godot::PackedVector3Array read_normals(const ByteSpan &data) {
    godot::PackedVector3Array normals;
    if (data.empty()) return normals;
    normals.resize(static_cast<int64_t>(kMapChunkVertices));
    // Indexed straight from the span (kNormalsBytes long).
    decode_normals(data.data, normals.ptrw());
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

MapChunkView view_map_chunk(const ByteSpan &mcnk) {
    MapChunkView v;
    v.flags = read_u32(mcnk, kFlags);
    v.index_x = read_i32(mcnk, kIndexX);
    v.index_y = read_i32(mcnk, kIndexY);
    const float p0 = read_f32(mcnk, kPosition);
    const float p1 = read_f32(mcnk, kPosition + 4);
    const float p2 = read_f32(mcnk, kPosition + 8);
    v.origin = godot::Vector3(kMapHalfExtent - p1, p2, kMapHalfExtent - p0);
    v.holes = read_u16(mcnk, kHoles);
    v.heights = sub_chunk_data(mcnk, read_u32(mcnk, kHeightsOffset), kHeightsBytes);
    v.normals = sub_chunk_data(mcnk, read_u32(mcnk, kNormalsOffset), kNormalsBytes);
    v.layer_records = layer_records(mcnk);
    v.has_alpha = find_alpha_data(mcnk, v.alpha);
    return v;
}

godot::Dictionary parse_map_chunk(const ByteSpan &mcnk, const ByteSpan &mh2o, const TerrainKeys &keys,
                                  LiquidBudget &liquid_budget) {
    const MapChunkView v = view_map_chunk(mcnk);
    godot::Array alpha_maps;
    if (v.has_alpha) alpha_maps = read_alpha_maps(v.alpha, v.layer_records, v.flags);

    godot::Dictionary chunk;
    chunk.set(keys.index_x, v.index_x);
    chunk.set(keys.index_y, v.index_y);
    chunk.set(keys.origin, v.origin);
    chunk.set(keys.heights, read_heights(v.heights));
    chunk.set(keys.normals, read_normals(v.normals));
    chunk.set(keys.holes, v.holes);
    chunk.set(keys.layers, read_layers(v.layer_records, keys));
    chunk.set(keys.alpha_maps, alpha_maps);
    chunk.set(keys.liquids,
              read_chunk_liquids(mh2o, static_cast<uint32_t>(v.index_x), static_cast<uint32_t>(v.index_y), keys,
                                 liquid_budget));
    return chunk;
}

} // namespace ironquay
