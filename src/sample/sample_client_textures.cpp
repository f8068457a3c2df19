// The sample client's textures: procedural patterns that tile, stored as BLP files in every encoding the
// format has, each with its whole mip chain down to 1 x 1.
#include "sample/sample_client_parts.h"

#include "writers/blp_writer.h"
#include "writers/byte_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace ironquay::sample {

namespace {

using writers::BlpCompression;
using writers::BlpDxt;
using writers::BlpFile;

// One full turn. The patterns below multiply it by whole counts of u and v, so sin comes back to
// the same value at the opposite edge and the texture tiles.
constexpr float kTwoPi = 6.2831855f;

struct Colour {
    float r, g, b, a = 255.0f;
};

Colour mix(const Colour &x, const Colour &y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

Colour scaled(const Colour &c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

// Rounds to nearest, so 127.6 gives 128. The clamp has to come before the cast, since converting a
// float that uint8_t cannot hold is undefined.
uint8_t to_byte(float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// An RGBA8 picture, row-major, top row first.
struct Rgba {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;
    // Points at one texel's R, G, B, A bytes inside px. Nothing checks the range, so callers clamp
    // x and y first.
    const uint8_t *at(uint32_t x, uint32_t y) const { return &px[(size_t(y) * width + x) * 4]; }
};

// Paints a size x size picture from a function of the texel centre (u, v) in [0, 1).
Rgba paint(uint32_t size, const std::function<Colour(float, float)> &f) {
    Rgba image{size, size, std::vector<uint8_t>(size_t(size) * size * 4)};
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const Colour c = f((float(x) + 0.5f) / float(size), (float(y) + 0.5f) / float(size));
            uint8_t *p = &image.px[(size_t(y) * size + x) * 4];
            p[0] = to_byte(c.r), p[1] = to_byte(c.g), p[2] = to_byte(c.b), p[3] = to_byte(c.a);
        }
    }
    return image;
}

// The next mip level: each pixel stands for a 2 x 2 block, its alpha their mean and its colour their mean
// weighted by alpha, so that transparent texels do not darken the edges of what shows.
Rgba halve(const Rgba &src) {
    Rgba out{std::max(1u, src.width / 2), std::max(1u, src.height / 2), {}};
    out.px.resize(size_t(out.width) * out.height * 4);
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            unsigned colour[3] = {}, plain[3] = {}, alpha = 0;
            for (uint32_t dy = 0; dy < 2; ++dy) {
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    // A side that is already 1 has no second row or column; the clamp then reads
                    // the same texel twice, so there are still four samples to divide by.
                    const uint8_t *p = src.at(std::min(src.width - 1, 2 * x + dx), std::min(src.height - 1, 2 * y + dy));
                    for (int c = 0; c < 3; ++c) colour[c] += p[c] * unsigned(p[3]), plain[c] += p[c];
                    alpha += p[3];
                }
            }
            uint8_t *q = &out.px[(size_t(y) * out.width + x) * 4];
            // One opaque texel of red 200 among three clear black ones gives 200 * 255 / 255 =
            // 200, not 50, and alpha (255 + 2) / 4 = 64. If all four are clear the weights sum to
            // 0, so the plain mean is used in place of a division by zero.
            for (int c = 0; c < 3; ++c) q[c] = uint8_t(alpha ? (colour[c] + alpha / 2) / alpha : (plain[c] + 2) / 4);
            q[3] = uint8_t((alpha + 2) / 4);
        }
    }
    return out;
}

// Largest level first, which palettised_blp relies on. A 128 x 128 picture gives 8 levels, a 64 x
// 64 one 7.
std::vector<Rgba> mip_chain(const Rgba &top) {
    std::vector<Rgba> levels{top};
    while (levels.back().width > 1 || levels.back().height > 1) levels.push_back(halve(levels.back()));
    return levels;
}

// ---- DXT encoding ------------------------------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

// Repeats the top bits at the bottom so that full scale stays full: r5 = 31 gives 248 + 7 = 255,
// and 16 gives 128 + 4 = 132.
Rgb widen565(uint16_t c) {
    const int r5 = c >> 11, g6 = (c >> 5) & 63, b5 = c & 31;
    return {r5 * 8 + r5 / 4, g6 * 4 + g6 / 16, b5 * 8 + b5 / 4};
}

// The 16 pixels of block (bx, by); pixels past the edge repeat the last row or column.
std::array<const uint8_t *, 16> block_pixels(const Rgba &image, uint32_t bx, uint32_t by) {
    // Holds pointers into image, not copies, so image must outlive the result.
    std::array<const uint8_t *, 16> out{};
    for (uint32_t p = 0; p < 16; ++p) {
        const uint32_t x = std::min(image.width - 1, bx * 4 + p % 4);
        const uint32_t y = std::min(image.height - 1, by * 4 + p / 4);
        out[p] = image.at(x, y);
    }
    return out;
}

int distance2(const Rgb &a, const uint8_t *p) {
    const int dr = a.r - p[0], dg = a.g - p[1], db = a.b - p[2];
    return dr * dr + dg * dg + db * db;
}

// A colour block for the pixels, decoded as the reader will: always four colours, unless
// `one_bit_alpha`, where endpoints in ascending order mean three colours and a transparent black.
std::array<uint8_t, 8> colour_block(const std::array<const uint8_t *, 16> &pixels, bool one_bit_alpha) {
    std::array<bool, 16> transparent{};
    bool any_transparent = false, any_opaque = false;
    // Clear pixels are left out of these bounds, or their hidden colour would widen the range and
    // spoil the colours that show.
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int p = 0; p < 16; ++p) {
        transparent[p] = one_bit_alpha && pixels[p][3] < 128;
        any_transparent |= transparent[p];
        if (transparent[p]) continue;
        any_opaque = true;
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], int(pixels[p][c])), hi[c] = std::max(hi[c], int(pixels[p][c]));
    }
    // The endpoints are corners of the box round the opaque colours, so neither need occur in the
    // block. With no opaque pixel both are 0 and the indices all come out as 3.
    uint16_t c0 = any_opaque ? writers::rgb565(uint8_t(hi[0]), uint8_t(hi[1]), uint8_t(hi[2])) : 0;
    uint16_t c1 = any_opaque ? writers::rgb565(uint8_t(lo[0]), uint8_t(lo[1]), uint8_t(lo[2])) : 0;
    // Four colours need the first endpoint above the second; a transparent pixel needs the reverse.
    if ((c0 < c1) != any_transparent && c0 != c1) std::swap(c0, c1);
    const bool three = one_bit_alpha && c0 <= c1;
    const Rgb e0 = widen565(c0), e1 = widen565(c1);
    std::array<Rgb, 4> palette{e0, e1};
    if (three) {
        palette[2] = {(e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2};
    } else {
        palette[2] = {(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3};
        palette[3] = {(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3};
    }
    std::array<uint8_t, 16> indices{};
    for (int p = 0; p < 16; ++p) {
        if (transparent[p]) {
            indices[p] = 3;
            continue;
        }
        int best = 0;
        // Stopping before entry 3 in three-colour mode keeps an opaque pixel from turning clear.
        // Ties keep the lowest index, so equal endpoints give index 0, which is the same colour in
        // both modes.
        for (int k = 1; k < (three ? 3 : 4); ++k) {
            if (distance2(palette[k], pixels[p]) < distance2(palette[best], pixels[p])) best = k;
        }
        indices[p] = uint8_t(best);
    }
    return writers::dxt_colour_block(c0, c1, indices);
}

std::array<uint8_t, 8> dxt5_alpha(const std::array<const uint8_t *, 16> &pixels) {
    int a0 = 0, a1 = 255;
    for (const uint8_t *p : pixels) a0 = std::max(a0, int(p[3])), a1 = std::min(a1, int(p[3]));
    std::array<int, 8> levels{a0, a1};
    if (a0 > a1) {
        // Six steps between the ends: with a0 = 255 and a1 = 190, levels[2] is (6 * 255 + 190) / 7
        // = 245 and levels[7] is (255 + 6 * 190) / 7 = 199.
        for (int k = 1; k <= 6; ++k) levels[1 + k] = ((7 - k) * a0 + k * a1) / 7;
    } else {
        // Reached when all 16 alphas are equal, since a0 is the maximum and a1 the minimum. Index
        // 0 then fits exactly.
        for (int k = 1; k <= 4; ++k) levels[1 + k] = ((5 - k) * a0 + k * a1) / 5;
        levels[6] = 0, levels[7] = 255;
    }
    std::array<uint8_t, 16> indices{};
    for (int p = 0; p < 16; ++p) {
        int best = 0;
        for (int k = 1; k < 8; ++k) {
            if (std::abs(levels[k] - pixels[p][3]) < std::abs(levels[best] - pixels[p][3])) best = k;
        }
        indices[p] = uint8_t(best);
    }
    return writers::dxt5_alpha_block(uint8_t(a0), uint8_t(a1), indices);
}

// Blocks run left to right, then down. Rounding the counts up gives a 2 x 2 or 1 x 1 level one
// whole block. Where alpha has a block of its own, it goes before the colour.
std::vector<uint8_t> encode_dxt(const Rgba &image, BlpDxt kind, bool one_bit_alpha) {
    std::vector<uint8_t> blocks;
    for (uint32_t by = 0; by < (image.height + 3) / 4; ++by) {
        for (uint32_t bx = 0; bx < (image.width + 3) / 4; ++bx) {
            const auto pixels = block_pixels(image, bx, by);
            if (kind == BlpDxt::kDxt3) {
                std::array<uint8_t, 16> alphas{};
                for (int p = 0; p < 16; ++p) alphas[p] = uint8_t((pixels[p][3] * 15 + 127) / 255);
                writers::append_block(blocks, writers::dxt3_alpha_block(alphas));
            } else if (kind == BlpDxt::kDxt5) {
                writers::append_block(blocks, dxt5_alpha(pixels));
            }
            // DXT3 and DXT5 carry alpha in a separate block, so their colour block keeps four
            // colours even when the file has an alpha depth.
            writers::append_block(blocks, colour_block(pixels, kind == BlpDxt::kDxt1 && one_bit_alpha));
        }
    }
    return blocks;
}

// ---- whole files -------------------------------------------------------------------------------------

std::vector<uint8_t> dxt_blp(const Rgba &top, BlpDxt kind, uint8_t alpha_depth) {
    BlpFile header;
    header.compression = uint8_t(BlpCompression::kDxt);
    header.alpha_depth = alpha_depth;
    // The header must name the kind that encode_dxt gets, or a reader would misjudge the layout of
    // the blocks.
    header.alpha_encoding = uint8_t(kind);
    header.width = top.width, header.height = top.height;
    std::vector<std::vector<uint8_t>> levels;
    for (const Rgba &level : mip_chain(top)) levels.push_back(encode_dxt(level, kind, alpha_depth != 0));
    return writers::make_blp_with_levels(header, levels);
}

std::vector<uint8_t> uncompressed_blp(const Rgba &top) {
    BlpFile header;
    header.compression = uint8_t(BlpCompression::kUncompressed);
    header.alpha_depth = 8;
    header.width = top.width, header.height = top.height;
    std::vector<std::vector<uint8_t>> levels;
    for (const Rgba &level : mip_chain(top)) {
        std::vector<uint8_t> bgra(level.px.size());
        for (size_t i = 0; i < bgra.size(); i += 4) {
            bgra[i] = level.px[i + 2], bgra[i + 1] = level.px[i + 1];
            bgra[i + 2] = level.px[i], bgra[i + 3] = level.px[i + 3];
        }
        levels.push_back(std::move(bgra));
    }
    return writers::make_blp_with_levels(header, levels);
}

// A 256-entry palette running through colour stops (position in [0, 1], colour), as the file stores it
// (B, G, R, A).
std::vector<uint8_t> gradient_palette(const std::vector<std::pair<float, Colour>> &stops) {
    std::vector<uint8_t> palette(1024);
    for (int i = 0; i < 256; ++i) {
        const float t = float(i) / 255.0f;
        // Finds the pair of stops round t. There must be at least two stops, and their positions
        // must rise strictly, since their distance is a divisor below. With the stops of
        // rock_texture, entry 128 has t = 0.502, falls between 0.45 and 0.75 and gets red 104 + 42
        // * 0.173 = 111.
        size_t k = 0;
        while (k + 2 < stops.size() && t > stops[k + 1].first) ++k;
        const float span = stops[k + 1].first - stops[k].first;
        const Colour c = mix(stops[k].second, stops[k + 1].second,
                             std::clamp((t - stops[k].first) / span, 0.0f, 1.0f));
        palette[4 * i] = to_byte(c.b), palette[4 * i + 1] = to_byte(c.g), palette[4 * i + 2] = to_byte(c.r);
        palette[4 * i + 3] = 255;
    }
    return palette;
}

// A palettised texture from a shade in [0, 1] (the palette position) and an alpha per texel. The top
// level keeps the shades as drawn; smaller levels take the palette colour nearest to their mean colour.
std::vector<uint8_t> palettised_blp(uint32_t size, const std::vector<std::pair<float, Colour>> &stops,
                                    uint8_t alpha_depth, const std::function<std::pair<float, float>(float, float)> &f) {
    const std::vector<uint8_t> palette = gradient_palette(stops); // B, G, R, A
    // Kept beside the colours so that the top level is written as drawn; a search by colour could
    // pick another entry where two entries are the same.
    std::vector<uint8_t> top_indices(size_t(size) * size);
    Rgba top{size, size, std::vector<uint8_t>(size_t(size) * size * 4)};
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const auto [shade, a] = f((float(x) + 0.5f) / float(size), (float(y) + 0.5f) / float(size));
            const size_t i = size_t(y) * size + x;
            top_indices[i] = to_byte(shade * 255.0f);
            // The picture takes its colours from the palette, so the smaller levels average what
            // is really shown and not the indices.
            const uint8_t *entry = &palette[4 * top_indices[i]];
            top.px[4 * i] = entry[2], top.px[4 * i + 1] = entry[1], top.px[4 * i + 2] = entry[0];
            top.px[4 * i + 3] = to_byte(a);
        }
    }
    // p runs R, G, B and the palette B, G, R, hence the crossed offsets. On a tie the lowest entry
    // wins.
    auto nearest = [&](const uint8_t *p) {
        int best = 0, best_d = 1 << 30;
        for (int k = 0; k < 256; ++k) {
            const int dr = p[0] - palette[4 * k + 2], dg = p[1] - palette[4 * k + 1], db = p[2] - palette[4 * k];
            const int d = dr * dr + dg * dg + db * db;
            if (d < best_d) best = k, best_d = d;
        }
        return uint8_t(best);
    };

    BlpFile header;
    header.compression = uint8_t(BlpCompression::kPalettised);
    header.alpha_depth = alpha_depth;
    header.width = size, header.height = size;
    header.palette = palette;
    std::vector<std::vector<uint8_t>> levels;
    for (const Rgba &level : mip_chain(top)) {
        const size_t pixels = size_t(level.width) * level.height;
        std::vector<uint8_t> bytes(pixels), alpha(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            // levels is empty just while the full-size level is being built, so this test depends
            // on the push_back coming last.
            bytes[i] = levels.empty() ? top_indices[i] : nearest(&level.px[4 * i]);
            alpha[i] = level.px[4 * i + 3];
        }
        const std::vector<uint8_t> plane = writers::pack_blp_alpha(alpha_depth, alpha);
        bytes.insert(bytes.end(), plane.begin(), plane.end());
        levels.push_back(std::move(bytes));
    }
    return writers::make_blp_with_levels(header, levels);
}

float ridged(float u, float v, int period, int octaves, uint32_t seed) {
    return 1.0f - std::fabs(2.0f * tiled_fbm(u, v, period, octaves, seed) - 1.0f);
}

} // namespace

NamedFile grass_texture() {
    const Rgba image = paint(128, [](float u, float v) {
        const float n = tiled_fbm(u, v, 4, 4, 11);
        Colour c = mix({58, 104, 36}, {112, 156, 60}, smoothstep(0.25f, 0.75f, n));
        // The factor 64 and the period 64 belong together: as u runs from 0 to 1 the noise covers
        // one whole period. Change them as a pair.
        const float blade = tiled_noise(u * 64, v * 64, 64, 12);
        if (blade > 0.72f) c = mix(c, {150, 190, 90}, (blade - 0.72f) * 2.5f);
        const float patch = tiled_fbm(u, v, 8, 2, 13);
        return scaled(c, 0.85f + 0.3f * patch);
    });
    return {names::kGrass, dxt_blp(image, BlpDxt::kDxt1, 0)};
}

// Returns the same name as grass_texture with other contents, so the two cannot both sit in one
// set of files keyed by name.
NamedFile old_grass_texture() {
    return {names::kGrass, palettised_blp(64, {{0.0f, {110, 116, 62}}, {1.0f, {150, 148, 86}}}, 0, [](float u, float v) {
                return std::pair{tiled_fbm(u, v, 4, 2, 21), 255.0f};
            })};
}

NamedFile rock_texture() {
    const std::vector<std::pair<float, Colour>> stops{
        {0.0f, {40, 37, 34}}, {0.45f, {104, 99, 92}}, {0.75f, {146, 140, 130}}, {1.0f, {196, 190, 180}}};
    return {names::kRock, palettised_blp(128, stops, 8, [](float u, float v) {
                float shade = 0.5f * tiled_fbm(u, v, 4, 5, 31) + 0.5f * ridged(u, v, 4, 3, 32);
                // Near 0 where the noise crosses 0.5, which happens along thin lines. The
                // darkening factor rises from 0.35 on the line to 0.95 at the 0.06 limit, so a
                // crack fades into the rock almost without a step.
                const float crack = std::fabs(2.0f * tiled_noise(u * 8, v * 8, 8, 33) - 1.0f);
                if (crack < 0.06f) shade *= 0.35f + 10.0f * crack;
                return std::pair{std::clamp(shade * 1.2f - 0.1f, 0.0f, 1.0f), 255.0f};
            })};
}

NamedFile sand_texture() {
    const Rgba image = paint(128, [](float u, float v) {
        const float warp = tiled_fbm(u, v, 4, 2, 41);
        const float ripple = 0.5f + 0.5f * std::sin(kTwoPi * (6.0f * v + 1.2f * warp));
        // The 128 must equal the size given to paint: at texel x, u * 128 is x + 0.5, which the
        // cast cuts to x, so the grain changes from texel to texel.
        const float grain = hash01(uint32_t(u * 128), uint32_t(v * 128), 42) - 0.5f;
        const Colour base{218, 194, 142};
        return Colour{base.r - 24 * ripple + 16 * grain, base.g - 22 * ripple + 14 * grain,
                      base.b - 18 * ripple + 10 * grain, 255};
    });
    return {names::kSand, uncompressed_blp(image)};
}

NamedFile snow_texture() {
    const Rgba image = paint(128, [](float u, float v) {
        const float n = tiled_fbm(u, v, 4, 4, 51);
        Colour c = mix({188, 204, 228}, {248, 250, 255}, smoothstep(0.3f, 0.7f, n));
        if (hash01(uint32_t(u * 128), uint32_t(v * 128), 52) > 0.985f) c = {255, 255, 255};
        // Set last, because the white assigned above brings its default alpha of 255 with it and
        // would otherwise keep it.
        c.a = 190 + 65 * n;
        return c;
    });
    return {names::kSnow, dxt_blp(image, BlpDxt::kDxt5, 8)};
}

NamedFile shallows_texture() {
    const std::vector<std::pair<float, Colour>> stops{
        {0.0f, {22, 64, 92}}, {0.55f, {44, 104, 126}}, {0.85f, {88, 150, 164}}, {1.0f, {170, 214, 222}}};
    return {names::kShallows, palettised_blp(128, stops, 4, [](float u, float v) {
                const float swell = tiled_fbm(u, v, 4, 3, 111);
                const float glint = 0.5f + 0.5f * std::sin(kTwoPi * (3.0f * u + 2.0f * v + 2.0f * swell));
                // Cubing narrows the glints: 0.5 drops to 0.125 while 1 stays 1. The weights sum
                // to 1, so the shade stays on the palette while swell is within 0 to 1.
                return std::pair{0.25f + 0.5f * swell + 0.25f * glint * glint * glint, 150.0f + 90.0f * swell};
            })};
}

NamedFile bark_texture() {
    const Rgba image = paint(64, [](float u, float v) {
        const float grain = 0.5f + 0.5f * std::sin(kTwoPi * (10.0f * u + 1.5f * tiled_fbm(u, v, 2, 3, 61)));
        const float n = tiled_fbm(u, v, 4, 3, 62);
        return mix({56, 36, 22}, {124, 88, 54}, 0.65f * grain + 0.35f * n);
    });
    return {names::kBark, dxt_blp(image, BlpDxt::kDxt3, 8)};
}

NamedFile leaves_texture() {
    const std::vector<std::pair<float, Colour>> stops{{0.0f, {26, 62, 22}}, {0.6f, {74, 132, 44}}, {1.0f, {150, 192, 84}}};
    return {names::kLeaves, palettised_blp(64, stops, 1, [](float u, float v) {
                const float cover = tiled_fbm(u, v, 8, 3, 71);
                // All or nothing, because one bit holds two values. The smaller levels do get
                // means in between, and reducing those is left to pack_blp_alpha.
                return std::pair{tiled_fbm(u, v, 4, 3, 72), cover > 0.42f ? 255.0f : 0.0f};
            })};
}

NamedFile wall_texture() {
    const Rgba image = paint(64, [](float u, float v) {
        const float rows = 8.0f, across = 4.0f;
        const float row = std::floor(v * rows);
        const float shifted = u * across + (int(row) % 2 ? 0.5f : 0.0f);
        const float lx = shifted - std::floor(shifted), ly = v * rows - row;
        // At 64 texels a stone is 16 wide and 8 high, so these limits catch one texel along each
        // of its sides and the joint between two stones is two texels.
        if (lx < 0.06f || lx > 0.94f || ly < 0.1f || ly > 0.9f) return Colour{150, 144, 132};
        // In an odd row shifted runs up to 4.5, so the half stone at the right would be number 4;
        // the remainder makes it 0, the number of the half at the left edge, and both halves share
        // a tone across the seam.
        const uint32_t stone = uint32_t(std::floor(shifted)) % uint32_t(across);
        const float tone = hash01(stone, uint32_t(row), 81);
        const float n = tiled_fbm(u, v, 8, 2, 82);
        return scaled(mix({112, 106, 98}, {156, 146, 128}, tone), 0.8f + 0.35f * n);
    });
    return {names::kWall, dxt_blp(image, BlpDxt::kDxt1, 0)};
}

NamedFile roof_texture() {
    const Rgba image = paint(64, [](float u, float v) {
        const float rows = 8.0f, across = 8.0f;
        const float row = std::floor(v * rows);
        const float shifted = u * across + (int(row) % 2 ? 0.5f : 0.0f);
        const float lx = shifted - std::floor(shifted), ly = v * rows - row;
        // The eaves: the last row of shingles ends in rounded tips with gaps between them.
        if (row == rows - 1 && ly > 0.5f && (lx - 0.5f) * (lx - 0.5f) + (ly - 0.5f) * (ly - 0.5f) > 0.25f) {
            // Outside a disc of radius 0.5 about the shingle's middle. The black does not bleed
            // into the tips: halve weights colour by alpha, and colour_block skips clear pixels
            // because the alpha depth passed below is not 0.
            return Colour{0, 0, 0, 0};
        }
        const float tone = hash01(uint32_t(std::floor(shifted)) % uint32_t(across), uint32_t(row), 91);
        const Colour c = mix({140, 54, 36}, {186, 84, 52}, tone);
        return scaled(c, 1.0f - 0.35f * smoothstep(0.6f, 1.0f, ly));
    });
    return {names::kRoof, dxt_blp(image, BlpDxt::kDxt1, 1)};
}

NamedFile window_texture() {
    const std::vector<std::pair<float, Colour>> stops{{0.0f, {58, 38, 24}}, {0.3f, {92, 64, 40}}, {1.0f, {168, 204, 222}}};
    return {names::kWindow, palettised_blp(64, stops, 4, [](float u, float v) {
                const bool frame = u < 0.08f || u > 0.92f || v < 0.08f || v > 0.92f || std::fabs(u - 0.5f) < 0.04f ||
                                   std::fabs(v - 0.5f) < 0.04f;
                // While the noise stays within 1, frame shades end at 0.25, short of the 0.3 stop,
                // and so take the browns; glass starts at 0.75, well toward the pale last stop.
                // Both returns must be pairs of two floats, or the lambda has no single return
                // type.
                if (frame) return std::pair{0.25f * tiled_fbm(u, v, 4, 2, 101), 255.0f};
                return std::pair{0.75f + 0.25f * (u + v) * 0.5f, 110.0f};
            })};
}

} // namespace ironquay::sample
