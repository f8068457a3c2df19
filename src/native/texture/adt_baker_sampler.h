#pragma once
// Sampling and blending of a terrain chunk's texture layers: the arithmetic of the albedo bake, kept
// apart from the engine-facing walk over the tile dictionary.
#include "common/byte_reader.h"
#include "common/engine.h"

#include <cstdint>

namespace ironquay {

constexpr int kMaxBakeLayers = 4;
constexpr int kAlphaMapSide = 64;
constexpr int64_t kAlphaMapBytes = kAlphaMapSide * kAlphaMapSide;
// Every layer texture repeats this many times across a chunk.
constexpr float kTextureRepeats = 8.0f;

// One layer's texture, decoded to RGBA8 and held as bytes so sampling never goes through the engine.
struct LayerTexture {
    godot::Ref<godot::Image> image;
    godot::PackedByteArray pixels;
    int32_t width = 0;
    int32_t height = 0;
    bool valid = false;
};

struct LayerColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// Bilinear, wrapping, texel centres at half-integers; (s, t) in texture repeats. Colour channels only.
// An invalid layer samples as black.
LayerColor sample_layer(const LayerTexture &layer, float s, float t);

// What one chunk needs for painting: up to four layers, the alpha map of each layer above the base
// (empty span = absent), and where the chunk's block starts in the output.
struct ChunkLayers {
    const LayerTexture *layers[kMaxBakeLayers] = {nullptr, nullptr, nullptr, nullptr};
    ByteSpan alpha[kMaxBakeLayers]; // alpha[k] weights layer k; alpha[0] is never read
    int count = 0;                  // layers in use, 1 to 4
};

// Paints the c x c block at (x0, y0) of an RGB8 image u pixels wide. The caller guarantees that layer 0
// is valid, that every non-empty alpha span holds kAlphaMapBytes, and that the block lies inside out.
void paint_chunk(const ChunkLayers &chunk, int64_t c, int64_t x0, int64_t y0, int64_t u, uint8_t *out);

} // namespace ironquay
