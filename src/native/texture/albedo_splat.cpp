/*
 * Turns a tile dictionary into two RGBA8 images that a shader can index by chunk and by alpha-map
 * cell. splat_maps fills both with "no layer" values, then walks the chunks, and plan_chunk
 * decides which of them write_chunk copies in. Chunks that are skipped keep the fill, or whatever
 * an earlier chunk with the same indices wrote.
 */
#include "texture/albedo_splat.h"

#include "common/map_geometry.h"
#include "terrain/chunk_layers.h"
#include "texture/albedo_bake.h"

#include <cstring>

namespace ironquay {

using namespace godot;

namespace {

constexpr int64_t kRgba = 4;
constexpr int64_t kAlphaStride = int64_t(kSplatAlphaSide) * kRgba;
static_assert(kSplatAlphaSide == kChunksPerSide * int32_t(kAlphaMapSide), "one alpha-map cell a pixel");
static_assert(kSplatIndexSide == kChunksPerSide, "one index pixel a chunk");

// Either key is enough, and only its type counts: an empty "chunks" array passes and yields images
// holding nothing but the fill.
bool is_tile(const Dictionary &data) {
    return data.get("chunks", Variant()).get_type() == Variant::ARRAY ||
           data.get("tile_bytes", Variant()).get_type() == Variant::PACKED_BYTE_ARRAY;
}

PackedByteArray filled(int64_t pixels, const uint8_t (&rgba)[kRgba]) {
    PackedByteArray bytes;
    bytes.resize(pixels * kRgba);
    uint8_t *out = bytes.ptrw();
    for (int64_t i = 0; i < pixels; ++i) std::memcpy(out + i * kRgba, rgba, kRgba);
    return bytes;
}

// Needs chunk indices inside the tile, which plan_chunk has checked, as nothing here bounds the
// writes. All four index bytes and all three weights are rewritten, so a repeated chunk leaves no
// trace of the earlier one.
void write_chunk(const ChunkPlan &plan, int64_t index_x, int64_t index_y, uint8_t *indices, uint8_t *alpha) {
    uint8_t *index = indices + (index_y * kSplatIndexSide + index_x) * kRgba;
    for (int j = 0; j < kMaxBakeLayers; ++j) {
        const int64_t id = j < plan.count ? plan.texture[j] : -1;
        // An index past what a byte holds cannot be told from "no layer"; a tile names far fewer textures.
        index[j] = id >= 0 && id < kNoSplatLayer ? uint8_t(id) : kNoSplatLayer;
    }
    const int64_t side = int64_t(kAlphaMapSide);
    // For index_x 2 and index_y 1 the block starts at 1 * 64 * 4096 + 2 * 64 * 4 = 262656 bytes.
    uint8_t *block = alpha + index_y * side * kAlphaStride + index_x * side * kRgba;
    for (int64_t y = 0; y < side; ++y) {
        uint8_t *row = block + y * kAlphaStride;
        for (int64_t x = 0; x < side; ++x) {
            const uint64_t cell = uint64_t(y * side + x);
            // Layers 1 to 3 go to red, green and blue as raw bytes, not normalised. The base
            // layer's weight is not stored; the bake derives it as one minus the others, floored
            // at zero.
            for (int k = 1; k < kMaxBakeLayers; ++k) {
                // A layer without its map weighs nothing, as in the bake.
                row[x * kRgba + (k - 1)] = k < plan.count ? read_u8(plan.alpha[k], cell) : 0;
            }
        }
    }
}

} // namespace

Dictionary splat_maps(const Dictionary &data, Messages &messages) {
    if (!is_tile(data)) {
        add_message(messages, Channel::error,
                    "ADTBaker: not a tile dictionary (ADTLoader.load_adt's result has a \"chunks\" array, "
                    "load_ground_from_bytes's a \"tile_bytes\" array)");
        return Dictionary();
    }
    const PackedStringArray textures = data.get("textures", Variant());

    const uint8_t no_layers[kRgba] = {kNoSplatLayer, kNoSplatLayer, kNoSplatLayer, kNoSplatLayer};
    // The fourth byte stays 255 throughout, since write_chunk touches only the first three.
    const uint8_t no_weight[kRgba] = {0, 0, 0, 255};
    PackedByteArray indices = filled(int64_t(kSplatIndexSide) * kSplatIndexSide, no_layers);
    PackedByteArray alpha = filled(int64_t(kSplatAlphaSide) * kSplatAlphaSide, no_weight);
    // These pointers stay good because neither array is resized or shared until the walk has
    // ended.
    uint8_t *index_out = indices.ptrw();
    uint8_t *alpha_out = alpha.ptrw();

    for_each_chunk_layers(data, [&](const ChunkTextureLayers &chunk) {
        ChunkPlan plan;
        if (!plan_chunk(chunk, textures, plan)) return;
        // Without a base texture the bake leaves the chunk (and any chunk it would paint over) alone.
        if (plan.texture[0] < 0) return;
        write_chunk(plan, chunk.index_x, chunk.index_y, index_out, alpha_out);
    });

    Dictionary out;
    out["textures"] = textures;
    out["layer_indices"] = Image::create_from_data(kSplatIndexSide, kSplatIndexSide, false, Image::FORMAT_RGBA8, indices);
    out["alpha"] = Image::create_from_data(kSplatAlphaSide, kSplatAlphaSide, false, Image::FORMAT_RGBA8, alpha);
    return out;
}

} // namespace ironquay
