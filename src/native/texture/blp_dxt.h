#pragma once
// DXT (BC1, BC2, BC3) block decoding into an RGBA8 pixel buffer, as BLP textures use it.
#include <cstdint>

#include "common/byte_reader.h"

namespace ironquay {

enum class DxtKind { kDxt1, kDxt3, kDxt5 };

// Decodes ceil(width / 4) x ceil(height / 4) blocks, row-major, from the start of blocks into out
// (width x height RGBA8 pixels, rows top to bottom). Only blocks lying wholly inside blocks are read;
// the pixels of the others are left as they are. transparent_mode enables DXT1's three-colour mode with
// transparent black (when the first endpoint is not greater than the second).
void decode_dxt(DxtKind kind, const ByteSpan &blocks, bool transparent_mode, uint64_t width, uint64_t height,
                uint8_t *out);

// Which kernels decode_dxt_with may use: the scalar ones only, SSSE3 at most, or the best the processor
// has (AVX2, else SSSE3, else scalar). The results are identical whichever runs.
enum class DxtKernels { kScalar, kSsse3, kBest };

void decode_dxt_with(DxtKind kind, const ByteSpan &blocks, bool transparent_mode, uint64_t width,
                     uint64_t height, uint8_t *out, DxtKernels kernels);

} // namespace ironquay
