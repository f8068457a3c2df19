#include "texture/blp_dxt.h"

#include <algorithm>
#include <cstring>

#include "texture/blp_simd.h"

namespace ironquay {
namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// A block as two little-endian halves; DXT1 blocks have only the colour half.
struct Block {
    uint64_t alpha = 0;
    uint64_t colour = 0;
};

template <DxtKind Kind>
constexpr uint64_t kBlockSize = Kind == DxtKind::kDxt1 ? 8 : 16;

template <DxtKind Kind>
inline Block read_block(const ByteSpan &blocks, uint64_t offset) {
    Block b;
    if constexpr (Kind == DxtKind::kDxt1) {
        b.colour = read_u64(blocks, offset);
    } else {
        b.alpha = read_u64(blocks, offset);
        b.colour = read_u64(blocks, offset + 8);
    }
    return b;
}

inline void store_u32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Copies the visible columns and rows of a decoded 4 x 4 tile (16-byte rows) to an edge of the image.
inline void copy_clipped(const uint8_t *tile, uint64_t columns, uint64_t rows, uint8_t *dst, size_t stride) {
    for (uint64_t row = 0; row < rows; ++row) std::memcpy(dst + row * stride, tile + row * 16, columns * 4);
}

// ---- scalar kernels ------------------------------------------------------------------------------

inline uint32_t pack_rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// The four colours of a colour block with alpha 0. three_colour (all ones or zero) selects the
// (c0 + c1) / 2 and black mode. Endpoints widen by bit replication; thirds and halves truncate.
inline void colour_table(uint32_t e0, uint32_t e1, uint32_t three_colour, uint32_t table[4]) {
    const uint32_t r0 = ((e0 >> 11) << 3) | (e0 >> 13);
    const uint32_t g0 = (((e0 >> 5) & 63) << 2) | ((e0 >> 9) & 3);
    const uint32_t b0 = ((e0 & 31) << 3) | ((e0 >> 2) & 7);
    const uint32_t r1 = ((e1 >> 11) << 3) | (e1 >> 13);
    const uint32_t g1 = (((e1 >> 5) & 63) << 2) | ((e1 >> 9) & 3);
    const uint32_t b1 = ((e1 & 31) << 3) | ((e1 >> 2) & 7);
    const uint32_t third2 = pack_rgb((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3);
    const uint32_t third3 = pack_rgb((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3);
    const uint32_t half = pack_rgb((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2);
    table[0] = pack_rgb(r0, g0, b0);
    table[1] = pack_rgb(r1, g1, b1);
    table[2] = (third2 & ~three_colour) | (half & three_colour);
    table[3] = third3 & ~three_colour;
}

// The eight DXT5 alpha levels, shifted into the alpha byte.
inline void alpha_levels(uint32_t a0, uint32_t a1, uint32_t levels[8]) {
    const uint32_t eight = 0u - static_cast<uint32_t>(a0 > a1);
    const uint32_t six = ~eight;
    levels[0] = a0 << 24;
    levels[1] = a1 << 24;
    levels[2] = ((((6 * a0 + a1) / 7) & eight) | (((4 * a0 + a1) / 5) & six)) << 24;
    levels[3] = ((((5 * a0 + 2 * a1) / 7) & eight) | (((3 * a0 + 2 * a1) / 5) & six)) << 24;
    levels[4] = ((((4 * a0 + 3 * a1) / 7) & eight) | (((2 * a0 + 3 * a1) / 5) & six)) << 24;
    levels[5] = ((((3 * a0 + 4 * a1) / 7) & eight) | (((a0 + 4 * a1) / 5) & six)) << 24;
    levels[6] = (((2 * a0 + 5 * a1) / 7) & eight) << 24;
    levels[7] = ((((a0 + 6 * a1) / 7) & eight) | (255u & six)) << 24;
}

// Decodes one block into a 4 x 4 tile at dst, rows stride bytes apart.
template <DxtKind Kind, bool Transparent>
inline void tile_scalar(const Block &b, uint8_t *dst, size_t stride) {
    const uint32_t e0 = static_cast<uint32_t>(b.colour & 0xFFFF);
    const uint32_t e1 = static_cast<uint32_t>((b.colour >> 16) & 0xFFFF);
    const uint32_t indices = static_cast<uint32_t>(b.colour >> 32);
    uint32_t colours[4];
    if constexpr (Kind == DxtKind::kDxt1) {
        // Both modes follow the endpoint order; only a texture with alpha makes index 3 transparent,
        // an opaque texture keeps it as opaque black.
        const uint32_t three = 0u - static_cast<uint32_t>(e0 <= e1);
        colour_table(e0, e1, three, colours);
        colours[0] |= kOpaque;
        colours[1] |= kOpaque;
        colours[2] |= kOpaque;
        colours[3] |= Transparent ? kOpaque & ~three : kOpaque;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                store_u32(dst + row * stride + col * 4, colours[(indices >> (8 * row + 2 * col)) & 3]);
    } else if constexpr (Kind == DxtKind::kDxt3) {
        colour_table(e0, e1, 0, colours); // DXT3 and DXT5 colour blocks are always four-colour
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) {
                const int p = 4 * row + col;
                const uint32_t nibble = static_cast<uint32_t>(b.alpha >> (4 * p)) & 0xF;
                store_u32(dst + row * stride + col * 4, colours[(indices >> (2 * p)) & 3] | ((nibble * 17) << 24));
            }
    } else {
        colour_table(e0, e1, 0, colours);
        uint32_t levels[8];
        alpha_levels(static_cast<uint32_t>(b.alpha & 0xFF), static_cast<uint32_t>((b.alpha >> 8) & 0xFF), levels);
        const uint64_t alpha_indices = b.alpha >> 16;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) {
                const int p = 4 * row + col;
                store_u32(dst + row * stride + col * 4,
                          colours[(indices >> (2 * p)) & 3] | levels[(alpha_indices >> (3 * p)) & 7]);
            }
    }
}

// One block row: count blocks from first, rows (1 to 4) image rows of width pixels at dst.
template <DxtKind Kind, bool Transparent>
void block_row_scalar(const ByteSpan &blocks, uint64_t first, uint64_t count, uint64_t width, uint64_t rows,
                      uint8_t *dst) {
    const size_t stride = static_cast<size_t>(width * 4);
    for (uint64_t bx = 0; bx < count; ++bx) {
        const Block b = read_block<Kind>(blocks, (first + bx) * kBlockSize<Kind>);
        const uint64_t x0 = bx * 4;
        if (rows == 4 && x0 + 4 <= width) {
            tile_scalar<Kind, Transparent>(b, dst + x0 * 4, stride);
        } else {
            uint8_t tile[64];
            tile_scalar<Kind, Transparent>(b, tile, 16);
            copy_clipped(tile, std::min<uint64_t>(4, width - x0), rows, dst + x0 * 4, stride);
        }
    }
}

// ---- SSSE3 kernels -------------------------------------------------------------------------------
// Each tile row of indices becomes one byte shuffle over the 16-byte colour (or alpha) table.

#ifdef IRONQUAY_BLP_SSSE3

struct ShuffleTables {
    // Four 2-bit colour indices (one tile row) -> picks the 4-byte table entry for each pixel.
    alignas(16) uint8_t colour[256][16];
    // Row r of sixteen alpha bytes (pixel order) to byte 3 of each pixel, zero elsewhere.
    alignas(16) uint8_t alpha_row[4][16];
    // DXT5: for pixels 0-7 and 8-15, the two bytes of the 8-byte alpha block that hold each pixel's
    // 3-bit index, as one 16-bit lane per pixel ...
    alignas(16) uint8_t index_window[2][16];
    // ... and the multiplier that lifts the index to the top of its lane.
    alignas(16) uint16_t index_lift[2][8];
};

constexpr ShuffleTables make_shuffle_tables() {
    ShuffleTables t{};
    for (int v = 0; v < 256; ++v)
        for (int px = 0; px < 4; ++px)
            for (int c = 0; c < 4; ++c) t.colour[v][4 * px + c] = static_cast<uint8_t>(4 * ((v >> (2 * px)) & 3) + c);
    for (int p = 0; p < 16; ++p) {
        const int bit = 16 + 3 * p; // the indices follow the two reference alphas
        const int byte = bit / 8;
        t.index_window[p / 8][2 * (p % 8)] = static_cast<uint8_t>(byte);
        t.index_window[p / 8][2 * (p % 8) + 1] = static_cast<uint8_t>(byte + 1 < 8 ? byte + 1 : 0x80);
        t.index_lift[p / 8][p % 8] = static_cast<uint16_t>(1u << (13 - bit % 8));
    }
    for (int r = 0; r < 4; ++r)
        for (int px = 0; px < 4; ++px) {
            t.alpha_row[r][4 * px + 0] = 0x80;
            t.alpha_row[r][4 * px + 1] = 0x80;
            t.alpha_row[r][4 * px + 2] = 0x80;
            t.alpha_row[r][4 * px + 3] = static_cast<uint8_t>(4 * r + px);
        }
    return t;
}

alignas(16) constexpr ShuffleTables kShuffle = make_shuffle_tables();

IRONQUAY_TARGET_SSSE3 inline __m128i load_table(const void *row) {
    return _mm_load_si128(static_cast<const __m128i *>(row));
}

enum class ColourMode { kNoAlpha, kOpaqueDxt1, kTransparentDxt1 };

// The colour table [c0, c1, c2, c3] as 16 bytes from the block's low 32 bits: the same arithmetic as
// colour_table on 16-bit lanes. kNoAlpha is four-colour with alpha 0 (DXT3, DXT5); both DXT1 modes
// choose three colours when e0 <= e1, kOpaqueDxt1 with every alpha 255, kTransparentDxt1 with index 3
// transparent in three-colour blocks.
template <ColourMode Mode>
IRONQUAY_TARGET_SSSE3 inline __m128i colour_table_ssse3(uint32_t endpoints) {
    const __m128i e = _mm_cvtsi32_si128(static_cast<int>(endpoints));
    const __m128i lanes = _mm_unpacklo_epi64(_mm_shufflelo_epi16(e, 0x00), _mm_shufflelo_epi16(e, 0x55));
    // Move each channel to the top of its lane, keep it, then widen: top byte plus its high bits again.
    const __m128i top = _mm_and_si128(_mm_mullo_epi16(lanes, _mm_setr_epi16(1, 32, 2048, 0, 1, 32, 2048, 0)),
                                      _mm_setr_epi16(static_cast<short>(0xF800), static_cast<short>(0xFC00),
                                                     static_cast<short>(0xF800), 0, static_cast<short>(0xF800),
                                                     static_cast<short>(0xFC00), static_cast<short>(0xF800), 0));
    const __m128i ends =
        _mm_or_si128(_mm_srli_epi16(top, 8), _mm_mulhi_epu16(top, _mm_setr_epi16(8, 4, 8, 0, 8, 4, 8, 0)));
    const __m128i swapped = _mm_shuffle_epi32(ends, 0x4E);
    // x * 21846 >> 16 is x / 3 for every x up to 765: lanes 0-3 become c2, lanes 4-7 c3.
    const __m128i thirds = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(ends, ends), swapped), _mm_set1_epi16(21846));
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
    if constexpr (Mode == ColourMode::kNoAlpha) {
        return _mm_packus_epi16(ends, thirds);
    } else {
        // Four colours when e0 > e1 as unsigned values (sign bits flipped for the signed compare).
        const __m128i flipped = _mm_xor_si128(lanes, _mm_set1_epi16(static_cast<short>(0x8000)));
        const __m128i four = _mm_shuffle_epi32(_mm_cmpgt_epi16(flipped, _mm_shuffle_epi32(flipped, 0x4E)), 0x00);
        const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(ends, swapped), 1),
                                           _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0));
        const __m128i c23 = _mm_or_si128(_mm_and_si128(four, thirds), _mm_andnot_si128(four, half));
        if constexpr (Mode == ColourMode::kOpaqueDxt1) return _mm_or_si128(_mm_packus_epi16(ends, c23), opaque);
        const __m128i alpha = _mm_or_si128(_mm_setr_epi32(static_cast<int>(kOpaque), static_cast<int>(kOpaque),
                                                          static_cast<int>(kOpaque), 0),
                                           _mm_and_si128(four, _mm_setr_epi32(0, 0, 0, static_cast<int>(kOpaque))));
        return _mm_or_si128(_mm_packus_epi16(ends, c23), alpha);
    }
}

// The eight DXT5 alpha levels in bytes 0 to 7; the same arithmetic as alpha_levels.
IRONQUAY_TARGET_SSSE3 inline __m128i alpha_levels_ssse3(uint32_t a0, uint32_t a1) {
    const __m128i va0 = _mm_set1_epi16(static_cast<short>(a0));
    const __m128i va1 = _mm_set1_epi16(static_cast<short>(a1));
    // x * 9363 >> 16 is x / 7 up to 7 * 255, x * 13108 >> 16 is x / 5 up to 5 * 255; the reference
    // alphas go in times 7 (or 5) to come out unchanged.
    const __m128i sevenths =
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(va0, _mm_setr_epi16(7, 0, 6, 5, 4, 3, 2, 1)),
                                      _mm_mullo_epi16(va1, _mm_setr_epi16(0, 7, 1, 2, 3, 4, 5, 6))),
                        _mm_set1_epi16(9363));
    const __m128i fifths = _mm_or_si128(
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(va0, _mm_setr_epi16(5, 0, 4, 3, 2, 1, 0, 0)),
                                      _mm_mullo_epi16(va1, _mm_setr_epi16(0, 5, 1, 2, 3, 4, 0, 0))),
                        _mm_set1_epi16(13108)),
        _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 255));
    const __m128i eight = _mm_cmpgt_epi16(va0, va1);
    const __m128i levels = _mm_or_si128(_mm_and_si128(eight, sevenths), _mm_andnot_si128(eight, fifths));
    return _mm_packus_epi16(levels, _mm_setzero_si128());
}

template <DxtKind Kind, bool Transparent>
IRONQUAY_TARGET_SSSE3 inline void tile_ssse3(const Block &b, uint8_t *dst, size_t stride) {
    const uint32_t endpoints = static_cast<uint32_t>(b.colour);
    const uint32_t indices = static_cast<uint32_t>(b.colour >> 32);
    if constexpr (Kind == DxtKind::kDxt1) {
        const __m128i table =
            colour_table_ssse3<Transparent ? ColourMode::kTransparentDxt1 : ColourMode::kOpaqueDxt1>(endpoints);
        for (int row = 0; row < 4; ++row) {
            const __m128i pick = load_table(kShuffle.colour[(indices >> (8 * row)) & 0xFF]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + row * stride), _mm_shuffle_epi8(table, pick));
        }
    } else if constexpr (Kind == DxtKind::kDxt3) {
        const __m128i table = colour_table_ssse3<ColourMode::kNoAlpha>(endpoints);
        // Sixteen nibbles to sixteen bytes in pixel order, each times 17.
        const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&b.alpha));
        const __m128i low = _mm_and_si128(packed, _mm_set1_epi8(0x0F));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(packed, 4), _mm_set1_epi8(0x0F));
        const __m128i nibbles = _mm_unpacklo_epi8(low, high);
        const __m128i alphas = _mm_or_si128(nibbles, _mm_slli_epi16(nibbles, 4));
        for (int row = 0; row < 4; ++row) {
            const __m128i pick = load_table(kShuffle.colour[(indices >> (8 * row)) & 0xFF]);
            const __m128i spread = load_table(kShuffle.alpha_row[row]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + row * stride),
                             _mm_or_si128(_mm_shuffle_epi8(table, pick), _mm_shuffle_epi8(alphas, spread)));
        }
    } else {
        const __m128i table = colour_table_ssse3<ColourMode::kNoAlpha>(endpoints);
        const __m128i levels = alpha_levels_ssse3(static_cast<uint32_t>(b.alpha & 0xFF),
                                                  static_cast<uint32_t>((b.alpha >> 8) & 0xFF));
        // Each pixel's 3-bit index: the two bytes holding it as a 16-bit lane, shifted up to the top and
        // back down to the bottom; then the indices pick their levels.
        const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&b.alpha));
        const __m128i windows_low = _mm_shuffle_epi8(packed, load_table(kShuffle.index_window[0]));
        const __m128i windows_high = _mm_shuffle_epi8(packed, load_table(kShuffle.index_window[1]));
        const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(windows_low, load_table(kShuffle.index_lift[0])), 13);
        const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(windows_high, load_table(kShuffle.index_lift[1])), 13);
        const __m128i alphas = _mm_shuffle_epi8(levels, _mm_packus_epi16(low, high));
        for (int row = 0; row < 4; ++row) {
            const __m128i colour = _mm_shuffle_epi8(table, load_table(kShuffle.colour[(indices >> (8 * row)) & 0xFF]));
            const __m128i alpha = _mm_shuffle_epi8(alphas, load_table(kShuffle.alpha_row[row]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + row * stride), _mm_or_si128(colour, alpha));
        }
    }
}

// Blocks from to count - 1 of a block row, one at a time.
template <DxtKind Kind, bool Transparent>
IRONQUAY_TARGET_SSSE3 void blocks_ssse3(const ByteSpan &blocks, uint64_t first, uint64_t from, uint64_t count,
                                        uint64_t width, uint64_t rows, uint8_t *dst) {
    const size_t stride = static_cast<size_t>(width * 4);
    for (uint64_t bx = from; bx < count; ++bx) {
        const Block b = read_block<Kind>(blocks, (first + bx) * kBlockSize<Kind>);
        const uint64_t x0 = bx * 4;
        if (rows == 4 && x0 + 4 <= width) {
            tile_ssse3<Kind, Transparent>(b, dst + x0 * 4, stride);
        } else {
            alignas(16) uint8_t tile[64];
            tile_ssse3<Kind, Transparent>(b, tile, 16);
            copy_clipped(tile, std::min<uint64_t>(4, width - x0), rows, dst + x0 * 4, stride);
        }
    }
}

template <DxtKind Kind, bool Transparent>
IRONQUAY_TARGET_SSSE3 void block_row_ssse3(const ByteSpan &blocks, uint64_t first, uint64_t count, uint64_t width,
                                           uint64_t rows, uint8_t *dst) {
    blocks_ssse3<Kind, Transparent>(blocks, first, 0, count, width, rows, dst);
}

// ---- AVX2 kernels --------------------------------------------------------------------------------
// Two horizontally adjacent blocks at once, one in each 128-bit lane: every step is the SSSE3 kernel's
// on its own lane (all of these instructions work lane by lane), and a tile row of both blocks is one
// 32-byte store.

// The two lanes of a 256-bit value.
IRONQUAY_TARGET_AVX2 inline __m256i lanes_of(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
IRONQUAY_TARGET_AVX2 inline __m256i both_lanes(__m128i value) { return _mm256_broadcastsi128_si256(value); }

template <ColourMode Mode>
IRONQUAY_TARGET_AVX2 inline __m256i colour_tables_avx2(uint32_t endpoints0, uint32_t endpoints1) {
    const __m256i e = lanes_of(_mm_cvtsi32_si128(static_cast<int>(endpoints0)),
                               _mm_cvtsi32_si128(static_cast<int>(endpoints1)));
    const __m256i lanes = _mm256_unpacklo_epi64(_mm256_shufflelo_epi16(e, 0x00), _mm256_shufflelo_epi16(e, 0x55));
    const __m256i top =
        _mm256_and_si256(_mm256_mullo_epi16(lanes, both_lanes(_mm_setr_epi16(1, 32, 2048, 0, 1, 32, 2048, 0))),
                         both_lanes(_mm_setr_epi16(static_cast<short>(0xF800), static_cast<short>(0xFC00),
                                                   static_cast<short>(0xF800), 0, static_cast<short>(0xF800),
                                                   static_cast<short>(0xFC00), static_cast<short>(0xF800), 0)));
    const __m256i ends = _mm256_or_si256(_mm256_srli_epi16(top, 8),
                                         _mm256_mulhi_epu16(top, both_lanes(_mm_setr_epi16(8, 4, 8, 0, 8, 4, 8, 0))));
    const __m256i swapped = _mm256_shuffle_epi32(ends, 0x4E);
    const __m256i thirds =
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(ends, ends), swapped), _mm256_set1_epi16(21846));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
    if constexpr (Mode == ColourMode::kNoAlpha) {
        return _mm256_packus_epi16(ends, thirds);
    } else {
        const __m256i flipped = _mm256_xor_si256(lanes, _mm256_set1_epi16(static_cast<short>(0x8000)));
        const __m256i four =
            _mm256_shuffle_epi32(_mm256_cmpgt_epi16(flipped, _mm256_shuffle_epi32(flipped, 0x4E)), 0x00);
        const __m256i half = _mm256_and_si256(_mm256_srli_epi16(_mm256_add_epi16(ends, swapped), 1),
                                              both_lanes(_mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0)));
        const __m256i c23 = _mm256_or_si256(_mm256_and_si256(four, thirds), _mm256_andnot_si256(four, half));
        if constexpr (Mode == ColourMode::kOpaqueDxt1) return _mm256_or_si256(_mm256_packus_epi16(ends, c23), opaque);
        const __m256i alpha = _mm256_or_si256(
            both_lanes(_mm_setr_epi32(static_cast<int>(kOpaque), static_cast<int>(kOpaque), static_cast<int>(kOpaque), 0)),
            _mm256_and_si256(four, both_lanes(_mm_setr_epi32(0, 0, 0, static_cast<int>(kOpaque)))));
        return _mm256_or_si256(_mm256_packus_epi16(ends, c23), alpha);
    }
}

IRONQUAY_TARGET_AVX2 inline __m256i alpha_levels_avx2(uint32_t a0_left, uint32_t a1_left, uint32_t a0_right,
                                                      uint32_t a1_right) {
    const __m256i va0 = lanes_of(_mm_set1_epi16(static_cast<short>(a0_left)), _mm_set1_epi16(static_cast<short>(a0_right)));
    const __m256i va1 = lanes_of(_mm_set1_epi16(static_cast<short>(a1_left)), _mm_set1_epi16(static_cast<short>(a1_right)));
    const __m256i sevenths = _mm256_mulhi_epu16(
        _mm256_add_epi16(_mm256_mullo_epi16(va0, both_lanes(_mm_setr_epi16(7, 0, 6, 5, 4, 3, 2, 1))),
                         _mm256_mullo_epi16(va1, both_lanes(_mm_setr_epi16(0, 7, 1, 2, 3, 4, 5, 6)))),
        _mm256_set1_epi16(9363));
    const __m256i fifths = _mm256_or_si256(
        _mm256_mulhi_epu16(
            _mm256_add_epi16(_mm256_mullo_epi16(va0, both_lanes(_mm_setr_epi16(5, 0, 4, 3, 2, 1, 0, 0))),
                             _mm256_mullo_epi16(va1, both_lanes(_mm_setr_epi16(0, 5, 1, 2, 3, 4, 0, 0)))),
            _mm256_set1_epi16(13108)),
        both_lanes(_mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 255)));
    const __m256i eight = _mm256_cmpgt_epi16(va0, va1);
    const __m256i levels = _mm256_or_si256(_mm256_and_si256(eight, sevenths), _mm256_andnot_si256(eight, fifths));
    return _mm256_packus_epi16(levels, _mm256_setzero_si256());
}

// The 16 pixel alphas of each block's alpha half, in pixel order, one block a lane.
template <DxtKind Kind>
IRONQUAY_TARGET_AVX2 inline __m256i pixel_alphas_avx2(const Block &left, const Block &right) {
    const __m256i packed = lanes_of(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(&left.alpha)),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&right.alpha)));
    if constexpr (Kind == DxtKind::kDxt3) {
        const __m256i low = _mm256_and_si256(packed, _mm256_set1_epi8(0x0F));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(packed, 4), _mm256_set1_epi8(0x0F));
        const __m256i nibbles = _mm256_unpacklo_epi8(low, high);
        return _mm256_or_si256(nibbles, _mm256_slli_epi16(nibbles, 4));
    } else {
        const __m256i levels =
            alpha_levels_avx2(static_cast<uint32_t>(left.alpha & 0xFF), static_cast<uint32_t>((left.alpha >> 8) & 0xFF),
                              static_cast<uint32_t>(right.alpha & 0xFF), static_cast<uint32_t>((right.alpha >> 8) & 0xFF));
        const __m256i windows_low = _mm256_shuffle_epi8(packed, both_lanes(load_table(kShuffle.index_window[0])));
        const __m256i windows_high = _mm256_shuffle_epi8(packed, both_lanes(load_table(kShuffle.index_window[1])));
        const __m256i low =
            _mm256_srli_epi16(_mm256_mullo_epi16(windows_low, both_lanes(load_table(kShuffle.index_lift[0]))), 13);
        const __m256i high =
            _mm256_srli_epi16(_mm256_mullo_epi16(windows_high, both_lanes(load_table(kShuffle.index_lift[1]))), 13);
        return _mm256_shuffle_epi8(levels, _mm256_packus_epi16(low, high));
    }
}

// Decodes two whole blocks into the 8 x 4 pixels at dst, rows stride bytes apart.
template <DxtKind Kind, bool Transparent>
IRONQUAY_TARGET_AVX2 inline void tile_pair_avx2(const Block &left, const Block &right, uint8_t *dst, size_t stride) {
    constexpr ColourMode mode = Kind != DxtKind::kDxt1 ? ColourMode::kNoAlpha
                                : Transparent          ? ColourMode::kTransparentDxt1
                                                       : ColourMode::kOpaqueDxt1;
    const __m256i tables =
        colour_tables_avx2<mode>(static_cast<uint32_t>(left.colour), static_cast<uint32_t>(right.colour));
    const uint32_t indices_left = static_cast<uint32_t>(left.colour >> 32);
    const uint32_t indices_right = static_cast<uint32_t>(right.colour >> 32);
    __m256i alphas = _mm256_setzero_si256();
    if constexpr (Kind != DxtKind::kDxt1) alphas = pixel_alphas_avx2<Kind>(left, right);
    for (int row = 0; row < 4; ++row) {
        const __m256i pick = lanes_of(load_table(kShuffle.colour[(indices_left >> (8 * row)) & 0xFF]),
                                      load_table(kShuffle.colour[(indices_right >> (8 * row)) & 0xFF]));
        __m256i pixels = _mm256_shuffle_epi8(tables, pick);
        if constexpr (Kind != DxtKind::kDxt1)
            pixels = _mm256_or_si256(pixels, _mm256_shuffle_epi8(alphas, both_lanes(load_table(kShuffle.alpha_row[row]))));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + row * stride), pixels);
    }
}

// As block_row_ssse3, whole blocks two at a time; a block left over or cut by the image's edge goes
// through the SSSE3 kernel.
template <DxtKind Kind, bool Transparent>
IRONQUAY_TARGET_AVX2 void block_row_avx2(const ByteSpan &blocks, uint64_t first, uint64_t count, uint64_t width,
                                         uint64_t rows, uint8_t *dst) {
    const size_t stride = static_cast<size_t>(width * 4);
    uint64_t bx = 0;
    if (rows == 4) {
        for (; bx + 2 <= count && bx * 4 + 8 <= width; bx += 2) {
            const Block left = read_block<Kind>(blocks, (first + bx) * kBlockSize<Kind>);
            const Block right = read_block<Kind>(blocks, (first + bx + 1) * kBlockSize<Kind>);
            tile_pair_avx2<Kind, Transparent>(left, right, dst + bx * 16, stride);
        }
    }
    blocks_ssse3<Kind, Transparent>(blocks, first, bx, count, width, rows, dst);
}

#endif // IRONQUAY_BLP_SSSE3

// Transparent makes index 3 of DXT1's three-colour blocks transparent; it is false for DXT3 and DXT5.
template <DxtKind Kind, bool Transparent>
void decode_kind(const ByteSpan &data, uint64_t width, uint64_t height, uint8_t *out, DxtKernels kernels) {
    const uint64_t blocks_across = (width + 3) / 4;
    const uint64_t blocks_down = (height + 3) / 4;
    const uint64_t available = std::min(blocks_across * blocks_down, count_records(data, 0, kBlockSize<Kind>));
    const ByteSpan blocks = data.sub(0, available * kBlockSize<Kind>);
    auto row_decoder = &block_row_scalar<Kind, Transparent>;
#ifdef IRONQUAY_BLP_SSSE3
    if (kernels != DxtKernels::kScalar && cpu_has_ssse3()) row_decoder = &block_row_ssse3<Kind, Transparent>;
    if (kernels == DxtKernels::kBest && cpu_has_avx2()) row_decoder = &block_row_avx2<Kind, Transparent>;
#else
    (void)kernels;
#endif
    for (uint64_t by = 0; by < blocks_down; ++by) {
        const uint64_t first = by * blocks_across;
        if (first >= available) break;
        const uint64_t y0 = by * 4;
        row_decoder(blocks, first, std::min(blocks_across, available - first), width,
                    std::min<uint64_t>(4, height - y0), out + y0 * width * 4);
    }
}

} // namespace

void decode_dxt_with(DxtKind kind, const ByteSpan &blocks, bool transparent_mode, uint64_t width,
                     uint64_t height, uint8_t *out, DxtKernels kernels) {
    switch (kind) {
    case DxtKind::kDxt1:
        if (transparent_mode)
            decode_kind<DxtKind::kDxt1, true>(blocks, width, height, out, kernels);
        else
            decode_kind<DxtKind::kDxt1, false>(blocks, width, height, out, kernels);
        break;
    case DxtKind::kDxt3:
        decode_kind<DxtKind::kDxt3, false>(blocks, width, height, out, kernels);
        break;
    case DxtKind::kDxt5:
        decode_kind<DxtKind::kDxt5, false>(blocks, width, height, out, kernels);
        break;
    }
}

void decode_dxt(DxtKind kind, const ByteSpan &blocks, bool transparent_mode, uint64_t width, uint64_t height,
                uint8_t *out) {
    decode_dxt_with(kind, blocks, transparent_mode, width, height, out, DxtKernels::kBest);
}

} // namespace ironquay
