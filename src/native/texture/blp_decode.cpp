#include "texture/blp_decode.h"

#include <algorithm>
#include <cstring>

namespace ironquay {
namespace {

constexpr size_t kHeaderSize = 148;             // everything but the palette
constexpr size_t kPaletteOffset = 148;
constexpr size_t kPalettisedHeaderSize = 1172;  // header plus 256 BGRA palette entries
constexpr uint64_t kMagicOffset = 0;
constexpr uint32_t kMagicBlp1 = 0x31504C42u; // "BLP1" read as a little-endian u32
constexpr uint32_t kMagicBlp2 = 0x32504C42u; // "BLP2"
constexpr uint64_t kCompressionOffset = 8;
constexpr uint64_t kAlphaDepthOffset = 9;
constexpr uint64_t kAlphaEncodingOffset = 10;
constexpr uint64_t kWidthOffset = 12;
constexpr uint64_t kHeightOffset = 16;
constexpr uint64_t kMipOffsetsOffset = 20;
constexpr uint64_t kMipSizesOffset = 84;

constexpr uint8_t kPalettised = 1;
constexpr uint8_t kDxt = 2;
constexpr uint8_t kUncompressed = 3;
constexpr uint8_t kAlphaEncodingDxt3 = 1;
constexpr uint8_t kAlphaEncodingDxt5 = 7;

// The engine's Image limits; within them the byte count also fits a signed 32-bit integer.
constexpr uint64_t kMaxSide = 16777216;
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

constexpr uint32_t kOpaque = 0xFF000000u;

// One RGBA8 pixel as the output stores it (R in the lowest byte on the little-endian targets).
inline uint32_t pack_rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

inline void store_pixel(uint8_t *out, uint64_t pixel, uint32_t value) {
    std::memcpy(out + pixel * 4, &value, 4);
}

// ---- palettised ----------------------------------------------------------------------------------

// Alpha of pixel i from the plane that follows the indices; the caller guarantees the byte is present.
template <int Depth>
inline uint32_t plane_alpha(const ByteSpan &plane, uint64_t i) {
    if constexpr (Depth == 8) {
        return read_u8(plane, i);
    } else if constexpr (Depth == 4) {
        const uint32_t nibble = (read_u8(plane, i >> 1) >> ((i & 1) * 4)) & 0xF;
        return nibble * 17;
    } else {
        return (0u - ((read_u8(plane, i >> 3) >> (i & 7)) & 1u)) & 0xFFu;
    }
}

template <int Depth>
void fill_palettised(const ByteSpan &indices, const ByteSpan &plane, const uint32_t *palette, uint64_t count,
                     uint64_t with_alpha, uint8_t *out) {
    uint64_t i = 0;
    if constexpr (Depth == 8 || Depth == 4 || Depth == 1) {
        for (; i < with_alpha; ++i)
            store_pixel(out, i, palette[read_u8(indices, i)] | (plane_alpha<Depth>(plane, i) << 24));
    }
    for (; i < count; ++i) store_pixel(out, i, palette[read_u8(indices, i)] | kOpaque);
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

// ---- DXT -----------------------------------------------------------------------------------------

enum class DxtKind { kDxt1, kDxt3, kDxt5 };

// The four colours of a colour block, alpha 0 in all four; DXT1 adds its own alpha.
// three_colour is all ones for the (c0 + c1) / 2 and black mode, else zero.
inline void colour_table(uint32_t e0, uint32_t e1, uint32_t three_colour, uint32_t table[4]) {
    const uint32_t r0 = ((e0 >> 11) << 3) | (e0 >> 13);
    const uint32_t g0 = (((e0 >> 5) & 63) << 2) | ((e0 >> 9) & 3);
    const uint32_t b0 = ((e0 & 31) << 3) | ((e0 >> 2) & 7);
    const uint32_t r1 = ((e1 >> 11) << 3) | (e1 >> 13);
    const uint32_t g1 = (((e1 >> 5) & 63) << 2) | ((e1 >> 9) & 3);
    const uint32_t b1 = ((e1 & 31) << 3) | ((e1 >> 2) & 7);
    const uint32_t four2 = pack_rgba((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 0);
    const uint32_t four3 = pack_rgba((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 0);
    const uint32_t half = pack_rgba((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 0);
    table[0] = pack_rgba(r0, g0, b0, 0);
    table[1] = pack_rgba(r1, g1, b1, 0);
    table[2] = (four2 & ~three_colour) | (half & three_colour);
    table[3] = four3 & ~three_colour;
}

// The eight DXT5 alpha levels, already shifted into the alpha byte.
inline void alpha_table(uint32_t a0, uint32_t a1, uint32_t table[8]) {
    const uint32_t eight = 0u - static_cast<uint32_t>(a0 > a1);
    const uint32_t six = ~eight;
    table[0] = a0 << 24;
    table[1] = a1 << 24;
    table[2] = ((((6 * a0 + a1) / 7) & eight) | (((4 * a0 + a1) / 5) & six)) << 24;
    table[3] = ((((5 * a0 + 2 * a1) / 7) & eight) | (((3 * a0 + 2 * a1) / 5) & six)) << 24;
    table[4] = ((((4 * a0 + 3 * a1) / 7) & eight) | (((2 * a0 + 3 * a1) / 5) & six)) << 24;
    table[5] = ((((3 * a0 + 4 * a1) / 7) & eight) | (((a0 + 4 * a1) / 5) & six)) << 24;
    table[6] = (((2 * a0 + 5 * a1) / 7) & eight) << 24;
    table[7] = ((((a0 + 6 * a1) / 7) & eight) | (255u & six)) << 24;
}

// Decodes the block at offset into 16 pixels, p = 4 * row + column.
template <DxtKind Kind>
inline void decode_block(const ByteSpan &blocks, uint64_t offset, uint32_t transparent_mode, uint32_t px[16]) {
    constexpr uint64_t colour_at = Kind == DxtKind::kDxt1 ? 0 : 8;
    const uint32_t e0 = read_u16(blocks, offset + colour_at);
    const uint32_t e1 = read_u16(blocks, offset + colour_at + 2);
    const uint32_t indices = read_u32(blocks, offset + colour_at + 4);
    uint32_t colours[4];
    (void)transparent_mode; // DXT3 and DXT5 colour blocks are always four-colour
    if constexpr (Kind == DxtKind::kDxt1) {
        const uint32_t three = transparent_mode & (0u - static_cast<uint32_t>(e0 <= e1));
        colour_table(e0, e1, three, colours);
        colours[0] |= kOpaque;
        colours[1] |= kOpaque;
        colours[2] |= kOpaque;
        colours[3] |= kOpaque & ~three;
        for (int p = 0; p < 16; ++p) px[p] = colours[(indices >> (2 * p)) & 3];
    } else if constexpr (Kind == DxtKind::kDxt3) {
        colour_table(e0, e1, 0, colours);
        const uint64_t alphas = read_u64(blocks, offset);
        for (int p = 0; p < 16; ++p) {
            const uint32_t nibble = static_cast<uint32_t>(alphas >> (4 * p)) & 0xF;
            px[p] = colours[(indices >> (2 * p)) & 3] | ((nibble * 17) << 24);
        }
    } else {
        colour_table(e0, e1, 0, colours);
        const uint64_t head = read_u64(blocks, offset);
        uint32_t alphas[8];
        alpha_table(static_cast<uint32_t>(head & 0xFF), static_cast<uint32_t>((head >> 8) & 0xFF), alphas);
        const uint64_t alpha_indices = head >> 16;
        for (int p = 0; p < 16; ++p)
            px[p] = colours[(indices >> (2 * p)) & 3] | alphas[(alpha_indices >> (3 * p)) & 7];
    }
}

// Blocks beyond the data leave their pixels zero; the extent of mip 0 itself is not consulted.
template <DxtKind Kind>
void decode_dxt(const ByteSpan &data, uint64_t mip_offset, uint32_t transparent_mode, uint64_t width,
                uint64_t height, uint8_t *out) {
    constexpr uint64_t block_size = Kind == DxtKind::kDxt1 ? 8 : 16;
    const uint64_t blocks_across = (width + 3) / 4;
    const uint64_t blocks_down = (height + 3) / 4;
    const uint64_t available = std::min(blocks_across * blocks_down, count_records(data, mip_offset, block_size));
    const ByteSpan blocks = data.sub(mip_offset, available * block_size);
    uint32_t px[16];
    uint64_t block = 0;
    for (uint64_t by = 0; by < blocks_down && block < available; ++by) {
        const uint64_t y0 = by * 4;
        const uint64_t rows = std::min<uint64_t>(4, height - y0);
        for (uint64_t bx = 0; bx < blocks_across && block < available; ++bx, ++block) {
            decode_block<Kind>(blocks, block * block_size, transparent_mode, px);
            const uint64_t x0 = bx * 4;
            const uint64_t columns = std::min<uint64_t>(4, width - x0);
            uint8_t *row_out = out + (y0 * width + x0) * 4;
            if (columns == 4) {
                for (uint64_t row = 0; row < rows; ++row, row_out += width * 4)
                    std::memcpy(row_out, px + 4 * row, 16);
            } else {
                for (uint64_t row = 0; row < rows; ++row, row_out += width * 4)
                    std::memcpy(row_out, px + 4 * row, columns * 4);
            }
        }
    }
}

// ---- uncompressed --------------------------------------------------------------------------------

void decode_uncompressed(const ByteSpan &mip, uint64_t pixels, uint8_t *out) {
    const uint64_t count = std::min<uint64_t>(pixels, mip.size / 4);
    for (uint64_t k = 0; k < count; ++k) {
        const uint32_t bgra = read_u32(mip, 4 * k);
        store_pixel(out, k, (bgra & 0xFF00FF00u) | ((bgra >> 16) & 0xFFu) | ((bgra & 0xFFu) << 16));
    }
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
        // The three-colour mode with transparent black applies only when the header declares alpha.
        const uint32_t transparent_mode = alpha_depth != 0 ? ~0u : 0u;
        const uint8_t encoding = read_u8(data, kAlphaEncodingOffset);
        if (encoding == kAlphaEncodingDxt3)
            decode_dxt<DxtKind::kDxt3>(data, mip_offset, transparent_mode, width, height, out);
        else if (encoding == kAlphaEncodingDxt5)
            decode_dxt<DxtKind::kDxt5>(data, mip_offset, transparent_mode, width, height, out);
        else
            decode_dxt<DxtKind::kDxt1>(data, mip_offset, transparent_mode, width, height, out);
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
