#pragma once
// Sampling and blending of a terrain chunk's texture layers: the arithmetic of the albedo bake, kept
// apart from the walk over the tile dictionary.
#include "common/byte_reader.h"
#include "common/engine.h"

#include <cstdint>
#include <vector>

namespace ironquay {

constexpr int kMaxBakeLayers = 4;
// Every layer texture repeats this many times across a chunk.
constexpr float kTextureRepeats = 8.0f;

// One layer's texture, decoded to RGBA8 and held as bytes so sampling never goes through the engine.
struct LayerTexture {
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

// What one chunk needs for painting: up to four layers and the alpha map of each layer above the base
// (empty span = absent).
struct ChunkLayers {
    const LayerTexture *layers[kMaxBakeLayers] = {nullptr, nullptr, nullptr, nullptr};
    ByteSpan alpha[kMaxBakeLayers]; // alpha[k] weights layer k; alpha[0] is never read
    int count = 0;                  // layers in use, 1 to 4
};

// What paint_chunk keeps from chunk to chunk of one bake. Every chunk samples its layers at the same
// points, so a layer texture's colour at every pixel of a block is worked out once and kept for the
// chunks after; the scratch keeps the most recently used of them, within a fixed memory budget. Layers
// are told apart by address, so each must stay in place, unchanged, for as long as the scratch lives.
class PaintScratch {
public:
    // For blocks of side pixels a side (at least 1).
    explicit PaintScratch(int64_t side);
    int64_t side() const { return side_; }

private:
    friend void paint_chunk(const ChunkLayers &, PaintScratch &, uint8_t *, int64_t);
    // The colour of layer at every pixel of a block, four floats a pixel (red, green, blue, unused), row
    // by row. Stays valid while fewer than four other layers are asked for.
    const float *layer_colours(const LayerTexture &layer);

    struct Resampled {
        const LayerTexture *layer = nullptr;
        uint64_t last_use = 0;
        std::vector<float> colours;
    };
    int64_t side_;
    std::vector<int64_t> alpha_columns_;                 // the alpha-map column of each pixel column
    std::vector<int64_t> tap_left_, tap_right_;          // per column: byte offsets of the two texels
    std::vector<float> tap_weight_;                      // per column: weight of the right texel
    std::vector<Resampled> resampled_;
    size_t capacity_;
    uint64_t clock_ = 0;
};

// Paints a scratch.side() square block of RGB8 pixels at dst, whose rows lie stride bytes apart. The
// caller guarantees that layer 0 is valid, that every non-empty alpha span holds kAlphaMapBytes, and
// that the block lies inside the image.
void paint_chunk(const ChunkLayers &chunk, PaintScratch &scratch, uint8_t *dst, int64_t stride);

} // namespace ironquay
