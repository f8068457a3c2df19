#pragma once
// A tile's texture layers chunk by chunk, as the albedo bake and the splat maps read them, from either form
// of a tile: load_adt's dictionary ("chunks") or load_ground_from_bytes's ("tile_bytes", walked again).
#include "common/engine.h"

#include <cstdint>
#include <functional>

namespace ironquay {

constexpr int kChunkLayerSlots = 4;

struct ChunkTextureLayers {
    int64_t index_x = -1, index_y = -1;
    int count = 0;                                             // layers in use: the chunk's first four
    int64_t texture_id[kChunkLayerSlots] = {-1, -1, -1, -1};   // index into the tile's "textures"
    godot::PackedByteArray alpha[kChunkLayerSlots];            // alpha[k] weights layer k (k ≥ 1), as stored
};

// Calls use once per chunk entry that is not empty, in the tile's order. Values are converted the way the
// engine converts a dictionary's: a missing or mistyped "index_x" is -1, a missing layer list has no
// layers, and alpha[k] is whatever the chunk's "alpha_maps" holds at k - 1 (empty past its end).
void for_each_chunk_layers(const godot::Dictionary &tile, const std::function<void(const ChunkTextureLayers &)> &use);

} // namespace ironquay
