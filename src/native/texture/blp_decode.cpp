#include "texture/blp_decode.h"

#include <algorithm>
#include <cstring>

#include "texture/blp_dxt.h"
#include "texture/blp_header.h"
#include "texture/blp_simd.h"

namespace ironquay {

using namespace blp;

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// One RGBA8 pixel as the output stores it (R in the lowest byte on the little-endian targets).
inline uint32_t pack_rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

inline void store_pixel(uint8_t *out, uint64_t pixel, uint32_t value) {
    std::memcpy(out + pixel * 4, &value, 4);
}

// ---- palettised ----------------------------------------------------------------------------------
// The index and alpha bytes are read straight from spans checked once to cover every pixel read, so the
// per-pixel loops make no checked reads and copy nothing aside.

// Alpha of pixel j, the plane starting at the first pixel.
template <int Depth>
inline uint32_t plane_alpha(const uint8_t *plane, uint64_t j) {
    if constexpr (Depth == 8) {
        return plane[j];
    } else if constexpr (Depth == 4) {
        return ((plane[j >> 1] >> ((j & 1) * 4)) & 0xFu) * 17;
    } else {
        return (0u - ((plane[j >> 3] >> (j & 7)) & 1u)) & 0xFFu;
    }
}

// Pixels [0, count) have an index; of those, [0, with_alpha) also have their alpha inside mip 0.
template <int Depth>
void fill_palettised(const ByteSpan &indices, const ByteSpan &plane, const uint32_t *palette, uint64_t count,
                     uint64_t with_alpha, uint8_t *out) {
    const ByteSpan index_bytes = indices.sub(0, count);
    if (index_bytes.empty()) return;
    const uint8_t *index = index_bytes.data;
    uint64_t j = 0;
    if constexpr (Depth == 8 || Depth == 4 || Depth == 1) {
        const ByteSpan alpha_bytes = plane.sub(0, (with_alpha * Depth + 7) / 8);
        if (with_alpha > 0 && !alpha_bytes.empty()) {
            const uint8_t *alpha = alpha_bytes.data;
            for (; j < with_alpha; ++j) store_pixel(out, j, palette[index[j]] | (plane_alpha<Depth>(alpha, j) << 24));
        }
    }
    for (; j < count; ++j) store_pixel(out, j, palette[index[j]] | kOpaque);
}

void decode_palettised(const ByteSpan &data, const ByteSpan &mip, uint8_t alpha_depth, uint64_t pixels,
                       uint8_t *out) {
    uint32_t palette[256];
    for (uint32_t e = 0; e < 256; ++e) {
        const uint64_t entry = kPaletteOffset + 4 * e;
        // Stored B, G, R, A; the entry's alpha is never used.
        palette[e] = pack_rgba(read_u8(data, entry + 2), read_u8(data, entry + 1), read_u8(data, entry), 0);
    }
    // Pixels with an index byte, and of those the ones whose alpha lies inside mip 0 (the rest get 255).
    const uint64_t count = std::min<uint64_t>(pixels, mip.size);
    const uint64_t plane_bytes = mip.size > pixels ? mip.size - pixels : 0;
    const ByteSpan plane = mip.tail(pixels);
    switch (alpha_depth) {
    case 8:
        fill_palettised<8>(mip, plane, palette, count, std::min(count, plane_bytes), out);
        break;
    case 4:
        fill_palettised<4>(mip, plane, palette, count, std::min(count, plane_bytes * 2), out);
        break;
    case 1:
        fill_palettised<1>(mip, plane, palette, count, std::min(count, plane_bytes * 8), out);
        break;
    default:
        fill_palettised<0>(mip, plane, palette, count, 0, out);
        break;
    }
}

// ---- uncompressed --------------------------------------------------------------------------------

// B, G, R, A in, R, G, B, A out: swap the bytes 0 and 2 of each pixel.
inline uint32_t bgra_to_rgba(uint32_t v) {
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

void uncompressed_scalar(const ByteSpan &mip, uint64_t first, uint64_t count, uint8_t *out) {
    for (uint64_t k = first; k < count; ++k) store_pixel(out, k, bgra_to_rgba(read_u32(mip, k * 4)));
}

#ifdef IRONQUAY_BLP_SSSE3
// One pass from mip 0 into the output, 64 bytes at a time through checked copies. Returns the pixels
// done; the last ones that do not fill a group are left to the scalar loop.
IRONQUAY_TARGET_SSSE3 uint64_t uncompressed_ssse3(const ByteSpan &mip, uint64_t count, uint8_t *out) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    uint64_t k = 0;
    for (; k + 16 <= count; k += 16) {
        __m128i v[4];
        if (!mip.copy_to(k * 4, v, sizeof(v))) break;
        __m128i *dst = reinterpret_cast<__m128i *>(out + k * 4);
        _mm_storeu_si128(dst, _mm_shuffle_epi8(v[0], swap));
        _mm_storeu_si128(dst + 1, _mm_shuffle_epi8(v[1], swap));
        _mm_storeu_si128(dst + 2, _mm_shuffle_epi8(v[2], swap));
        _mm_storeu_si128(dst + 3, _mm_shuffle_epi8(v[3], swap));
    }
    return k;
}
#endif

void decode_uncompressed(const ByteSpan &mip, uint64_t pixels, uint8_t *out) {
    const uint64_t count = std::min<uint64_t>(pixels, mip.size / 4);
    uint64_t done = 0;
#ifdef IRONQUAY_BLP_SSSE3
    if (cpu_has_ssse3()) done = uncompressed_ssse3(mip, count, out);
#endif
    uncompressed_scalar(mip, done, count, out);
}

} // namespace

godot::Ref<godot::Image> decode_blp(const ByteSpan &data) {
    if (data.size < kHeaderSize) return godot::Ref<godot::Image>();
    const uint32_t magic = read_u32(data, kMagicOffset);
    if (magic != kMagicBlp2 && magic != kMagicBlp1) return godot::Ref<godot::Image>();
    const uint64_t width = read_u32(data, kWidthOffset);
    const uint64_t height = read_u32(data, kHeightOffset);
    if (width == 0 || height == 0) return godot::Ref<godot::Image>();
    const uint64_t mip_offset = read_u32(data, kMipOffsetsOffset);
    const uint64_t mip_size = read_u32(data, kMipSizesOffset);
    if (!data.has(mip_offset, mip_size)) return godot::Ref<godot::Image>();

    // Decided before allocating anything: a size the engine's Image refuses, or an unknown encoding,
    // must not cost a buffer of the declared size.
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) return godot::Ref<godot::Image>();
    const uint8_t compression = read_u8(data, kCompressionOffset);
    if (compression != kPalettised && compression != kDxt && compression != kUncompressed)
        return godot::Ref<godot::Image>();
    if (compression == kPalettised && data.size < kPalettisedHeaderSize) return godot::Ref<godot::Image>();

    const uint64_t pixels = width * height;
    godot::PackedByteArray bytes;
    if (bytes.resize(static_cast<int64_t>(pixels * 4)) != godot::OK || bytes.size() <= 0)
        return godot::Ref<godot::Image>();
    uint8_t *out = bytes.ptrw(); // zero-filled by resize: pixels no step writes stay (0, 0, 0, 0)

    const ByteSpan mip = data.sub(mip_offset, mip_size);
    const uint8_t alpha_depth = read_u8(data, kAlphaDepthOffset);
    switch (compression) {
    case kPalettised:
        decode_palettised(data, mip, alpha_depth, pixels, out);
        break;
    case kDxt: {
        // Blocks are read from the mip offset on as far as the data goes; mip 0's size is not consulted.
        const uint8_t encoding = read_u8(data, kAlphaEncodingOffset);
        const DxtKind kind = encoding == kAlphaEncodingDxt3   ? DxtKind::kDxt3
                             : encoding == kAlphaEncodingDxt5 ? DxtKind::kDxt5
                                                              : DxtKind::kDxt1;
        // DXT1's three-colour mode with transparent black applies only when the header declares alpha.
        decode_dxt(kind, data.tail(mip_offset), alpha_depth != 0, width, height, out);
        break;
    }
    default:
        decode_uncompressed(mip, pixels, out);
        break;
    }

    godot::Ref<godot::Image> image = godot::Image::create_from_data(
        static_cast<int32_t>(width), static_cast<int32_t>(height), false, godot::Image::FORMAT_RGBA8, bytes);
    if (image.is_null() || image->is_empty()) return godot::Ref<godot::Image>();
    return image;
}

} // namespace ironquay
