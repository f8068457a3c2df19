#pragma once
// The inputs of the albedo bake as images a terrain shader blends by: per chunk the textures of its
// layers and the alpha maps that weight them, at the alpha maps' own resolution.
#include "common/diagnostics.h"
#include "common/engine.h"

#include <cstdint>

namespace ironquay {

// Side of the "layer_indices" image: one pixel a chunk.
constexpr int32_t kSplatIndexSide = 16;
// Side of the "alpha" image: one alpha-map cell a pixel.
constexpr int32_t kSplatAlphaSide = 1024;
// A "layer_indices" entry for a layer the chunk does not have, or whose texture the tile does not name.
constexpr uint8_t kNoSplatLayer = 255;

// {"textures", "layer_indices", "alpha"} for load_adt's or load_ground_from_bytes's result, read through
// the bake's own chunk rules. Empty, with the error "ADTBaker: not a tile dictionary (...)", for a
// dictionary that holds neither a "chunks" array nor "tile_bytes".
godot::Dictionary splat_maps(const godot::Dictionary &data, Messages &messages);

} // namespace ironquay
