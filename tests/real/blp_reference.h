#pragma once
// An independent reading of a BLP2 texture, any mip level, written from the published layout and kept
// deliberately plain (no shared code with the library's decoder): the header, the palette, and
// palettised, DXT1/3/5 and uncompressed pixels as RGBA8. The real-file checks compare the library's mip 0
// with it, and check it against the pixels other parsers assert at mip 1.
#include "support/png_reading.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace ironquay::real {

// How a 5- or 6-bit DXT colour becomes 8 bits: by repeating its top bits (the usual decoders and graphics
// cards), or by shifting only (the decoder that made the reference PNGs).
enum class Widening { kReplicate, kShiftOnly };

struct BlpHeader {
    uint32_t type = 0;       // 1 for every BLP2 texture the client reads
    uint8_t encoding = 0;    // 1 palettised, 2 DXT, 3 uncompressed
    uint8_t alpha_depth = 0; // 0, 1, 4 or 8 (anything else is what the file says)
    uint8_t alpha_type = 0;  // DXT: 0 DXT1, 1 DXT3, 7 DXT5
    uint32_t width = 0, height = 0;
    uint32_t mip_offsets[16] = {}, mip_sizes[16] = {};
    int mip_count = 0; // levels with data, from level 0
};

using ironquay::testing::RgbaPicture;

inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline std::optional<BlpHeader> read_blp_header(const std::vector<uint8_t> &file) {
    if (file.size() < 148 || std::memcmp(file.data(), "BLP2", 4) != 0) return std::nullopt;
    BlpHeader h;
    h.type = le32(file, 4);
    h.encoding = file[8], h.alpha_depth = file[9], h.alpha_type = file[10];
    h.width = le32(file, 12), h.height = le32(file, 16);
    for (int i = 0; i < 16; ++i) h.mip_offsets[i] = le32(file, 20 + 4 * size_t(i)), h.mip_sizes[i] = le32(file, 84 + 4 * size_t(i));
    while (h.mip_count < 16 && h.mip_offsets[h.mip_count] != 0 && h.mip_sizes[h.mip_count] != 0) ++h.mip_count;
    return h;
}

namespace detail {

struct Rgb {
    int r, g, b;
};

inline Rgb colour565(uint16_t v, Widening widening) {
    const int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    if (widening == Widening::kShiftOnly) return {r << 3, g << 2, b << 3};
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// The four colours (and alphas) of a DXT colour block.
inline void colour_table(const uint8_t *block, bool may_be_three_colour, bool black_is_transparent, Widening widening,
                         uint8_t out[4][4]) {
    const uint16_t raw0 = uint16_t(block[0] | block[1] << 8), raw1 = uint16_t(block[2] | block[3] << 8);
    const Rgb c0 = colour565(raw0, widening), c1 = colour565(raw1, widening);
    Rgb c[4] = {c0, c1, {}, {}};
    int alpha3 = 255;
    if (raw0 > raw1 || !may_be_three_colour) {
        c[2] = {(2 * c0.r + c1.r) / 3, (2 * c0.g + c1.g) / 3, (2 * c0.b + c1.b) / 3};
        c[3] = {(c0.r + 2 * c1.r) / 3, (c0.g + 2 * c1.g) / 3, (c0.b + 2 * c1.b) / 3};
    } else {
        c[2] = {(c0.r + c1.r) / 2, (c0.g + c1.g) / 2, (c0.b + c1.b) / 2};
        c[3] = {0, 0, 0};
        alpha3 = black_is_transparent ? 0 : 255;
    }
    for (int i = 0; i < 4; ++i) {
        out[i][0] = uint8_t(c[i].r), out[i][1] = uint8_t(c[i].g), out[i][2] = uint8_t(c[i].b);
        out[i][3] = uint8_t(i == 3 ? alpha3 : 255);
    }
}

} // namespace detail

// Level LEVEL of the texture, or nullopt when the file does not hold it whole.
inline std::optional<RgbaPicture> read_blp_level(const std::vector<uint8_t> &file, int level,
                                                 Widening widening = Widening::kReplicate) {
    const std::optional<BlpHeader> header = read_blp_header(file);
    if (!header || level >= header->mip_count) return std::nullopt;
    const BlpHeader &h = *header;
    RgbaPicture p;
    p.width = std::max<uint32_t>(1, h.width >> level), p.height = std::max<uint32_t>(1, h.height >> level);
    const size_t pixels = size_t(p.width) * p.height;
    p.rgba.assign(pixels * 4, 0);
    const size_t begin = h.mip_offsets[level], size = h.mip_sizes[level];
    if (begin + size > file.size()) return std::nullopt;
    const uint8_t *data = file.data() + begin;

    if (h.encoding == 3) {
        if (size < pixels * 4) return std::nullopt;
        for (size_t i = 0; i < pixels; ++i) {
            p.rgba[4 * i] = data[4 * i + 2], p.rgba[4 * i + 1] = data[4 * i + 1];
            p.rgba[4 * i + 2] = data[4 * i], p.rgba[4 * i + 3] = data[4 * i + 3];
        }
        return p;
    }
    if (h.encoding == 1) {
        const size_t alpha_bytes = h.alpha_depth == 8 ? pixels : h.alpha_depth == 4 ? (pixels + 1) / 2
                                                               : h.alpha_depth == 1 ? (pixels + 7) / 8 : 0;
        if (file.size() < 148 + 1024 || size < pixels + alpha_bytes) return std::nullopt;
        const uint8_t *palette = file.data() + 148, *alpha = data + pixels;
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t *bgra = palette + 4 * size_t(data[i]);
            p.rgba[4 * i] = bgra[2], p.rgba[4 * i + 1] = bgra[1], p.rgba[4 * i + 2] = bgra[0];
            int a = 255;
            if (h.alpha_depth == 8) a = alpha[i];
            if (h.alpha_depth == 4) a = ((alpha[i / 2] >> (4 * (i % 2))) & 15) * 17;
            if (h.alpha_depth == 1) a = ((alpha[i / 8] >> (i % 8)) & 1) * 255;
            p.rgba[4 * i + 3] = uint8_t(a);
        }
        return p;
    }
    if (h.encoding != 2) return std::nullopt;
    const bool dxt1 = h.alpha_type == 0, dxt3 = h.alpha_type == 1, dxt5 = h.alpha_type == 7;
    if (!dxt1 && !dxt3 && !dxt5) return std::nullopt;
    const size_t block_bytes = dxt1 ? 8 : 16;
    const uint32_t blocks_x = (p.width + 3) / 4, blocks_y = (p.height + 3) / 4;
    if (size < size_t(blocks_x) * blocks_y * block_bytes) return std::nullopt;
    for (uint32_t by = 0; by < blocks_y; ++by) {
        for (uint32_t bx = 0; bx < blocks_x; ++bx) {
            const uint8_t *block = data + (size_t(by) * blocks_x + bx) * block_bytes;
            const uint8_t *colour_block = dxt1 ? block : block + 8;
            uint8_t table[4][4];
            detail::colour_table(colour_block, dxt1, h.alpha_depth != 0, widening, table);
            int alphas[8] = {};
            if (dxt5) {
                const int a0 = block[0], a1 = block[1];
                alphas[0] = a0, alphas[1] = a1;
                if (a0 > a1) {
                    for (int k = 1; k < 7; ++k) alphas[k + 1] = ((7 - k) * a0 + k * a1) / 7;
                } else {
                    for (int k = 1; k < 5; ++k) alphas[k + 1] = ((5 - k) * a0 + k * a1) / 5;
                    alphas[6] = 0, alphas[7] = 255;
                }
            }
            uint64_t alpha_bits = 0;
            for (int k = 0; k < 6; ++k) alpha_bits |= uint64_t(block[2 + k]) << (8 * k);
            const uint32_t indices = uint32_t(colour_block[4]) | uint32_t(colour_block[5]) << 8 |
                                     uint32_t(colour_block[6]) << 16 | uint32_t(colour_block[7]) << 24;
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const uint32_t px = bx * 4 + uint32_t(x), py = by * 4 + uint32_t(y);
                    if (px >= p.width || py >= p.height) continue;
                    const int n = 4 * y + x;
                    uint8_t *out = &p.rgba[(size_t(py) * p.width + px) * 4];
                    std::memcpy(out, table[(indices >> (2 * n)) & 3], 4);
                    if (dxt3) out[3] = uint8_t(((block[n / 2] >> (4 * (n % 2))) & 15) * 17);
                    if (dxt5) out[3] = uint8_t(alphas[(alpha_bits >> (3 * n)) & 7]);
                }
            }
        }
    }
    return p;
}

} // namespace ironquay::real
