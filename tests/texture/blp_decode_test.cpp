#include <gtest/gtest.h>

#include <host/host.hpp>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "writers/blp_writer.h"
#include "support/writer_names.h"
#include "texture/blp_decode.h"

using namespace ironquay;
using namespace ironquay::testing;
using godot::Image;
using godot::Ref;

namespace {

using Rgba = std::array<uint8_t, 4>;

Ref<Image> decode(const std::vector<uint8_t> &bytes) {
    return decode_blp(ByteSpan(bytes.data(), bytes.size()));
}

std::vector<Rgba> pixels_of(const Ref<Image> &image) {
    const godot::PackedByteArray data = image->get_data();
    std::vector<Rgba> out(static_cast<size_t>(data.size() / 4));
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t c = 0; c < 4; ++c) out[i][c] = data[static_cast<int64_t>(4 * i + c)];
    return out;
}

// Decodes and checks the image's shape; the pixels, or empty on any mismatch.
std::vector<Rgba> decode_pixels(const std::vector<uint8_t> &bytes, int32_t width, int32_t height) {
    const Ref<Image> image = decode(bytes);
    if (image.is_null()) {
        ADD_FAILURE() << "null image";
        return {};
    }
    EXPECT_EQ(image->get_width(), width);
    EXPECT_EQ(image->get_height(), height);
    EXPECT_EQ(image->get_format(), Image::FORMAT_RGBA8);
    return pixels_of(image);
}

std::array<uint8_t, 16> indices_cycling(int count) {
    std::array<uint8_t, 16> idx{};
    for (int p = 0; p < 16; ++p) idx[p] = static_cast<uint8_t>(p % count);
    return idx;
}

constexpr Rgba kClear{0, 0, 0, 0};

// ---- header checks ---------------------------------------------------------------------------------

BlpFile bare_uncompressed(uint32_t width, uint32_t height) {
    BlpFile f;
    f.width = width;
    f.height = height;
    f.with_palette = false;
    return f;
}

TEST(BlpDecodeHeader, RejectsAndAcceptsAtTheLimits) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool decodes;
    };
    const std::vector<uint8_t> header148 = bare_uncompressed(2, 3).bytes();
    ASSERT_EQ(header148.size(), 148u);

    BlpFile blp1 = bare_uncompressed(2, 3);
    blp1.magic = "BLP1";
    BlpFile bad_magic = bare_uncompressed(2, 3);
    bad_magic.magic = "BLP3";
    BlpFile lower_magic = bare_uncompressed(2, 3);
    lower_magic.magic = "blp2";
    BlpFile zero_width = bare_uncompressed(0, 3);
    BlpFile zero_height = bare_uncompressed(2, 0);
    BlpFile mip_to_end = bare_uncompressed(2, 3);
    mip_to_end.mip0 = std::vector<uint8_t>(24, 7);
    BlpFile mip_past_end = mip_to_end;
    mip_past_end.mip0_size = 25;
    BlpFile mip_offset_past_end = bare_uncompressed(2, 3);
    mip_offset_past_end.mip0_offset = 149;
    BlpFile mip_wraps = bare_uncompressed(2, 3);
    mip_wraps.mip0_offset = 0xFFFFFFFFu;
    mip_wraps.mip0_size = 0xFFFFFFFFu;
    BlpFile compression0 = bare_uncompressed(2, 3);
    compression0.compression = 0;
    BlpFile compression4 = compression0;
    compression4.compression = 4;

    BlpFile palettised;
    palettised.compression = static_cast<uint8_t>(BlpCompression::kPalettised);
    palettised.width = 1;
    palettised.height = 1;
    palettised.mip0_offset = 0;
    palettised.mip0_size = 0;
    const std::vector<uint8_t> pal1172 = palettised.bytes();
    ASSERT_EQ(pal1172.size(), 1172u);
    const std::vector<uint8_t> pal1171(pal1172.begin(), pal1172.end() - 1);

    // Whole files cut inside mip 0 (a broken download or copy): refused, unlike a whole file whose mip 0 is
    // declared shorter than its pixels need.
    const auto cut = [](std::vector<uint8_t> bytes, size_t by) {
        bytes.resize(bytes.size() - by);
        return bytes;
    };
    const std::vector<uint8_t> dxt5_blocks(8 * 8 / 16 * 16, 0x55);
    const std::vector<uint8_t> indices(8 * 8, 3);

    const std::vector<Case> cases = {
        {"DXT5 cut inside mip 0", cut(make_blp_dxt5(8, 8, dxt5_blocks), 20), false},
        {"palettised cut inside mip 0", cut(make_blp_palettised(8, 8, {1, 2, 3, 4}, indices, 8, indices), 10), false},
        {"uncompressed cut inside mip 0", cut(make_blp_solid(4, 4, 1, 2, 3), 1), false},
        {"147 bytes", std::vector<uint8_t>(header148.begin(), header148.end() - 1), false},
        {"148 bytes", header148, true},
        {"BLP1 magic", blp1.bytes(), true},
        {"other magic", bad_magic.bytes(), false},
        {"lower-case magic", lower_magic.bytes(), false},
        {"zero width", zero_width.bytes(), false},
        {"zero height", zero_height.bytes(), false},
        {"mip 0 ends at the end", mip_to_end.bytes(), true},
        {"mip 0 one byte past the end", mip_past_end.bytes(), false},
        {"mip 0 offset past the end", mip_offset_past_end.bytes(), false},
        {"offset plus size wraps 32 bits", mip_wraps.bytes(), false},
        {"compression 0", compression0.bytes(), false},
        {"compression 4", compression4.bytes(), false},
        {"palettised 1171 bytes", pal1171, false},
        {"palettised 1172 bytes", pal1172, true},
    };
    for (const Case &c : cases) {
        const Ref<Image> image = decode(c.bytes);
        EXPECT_EQ(image.is_valid(), c.decodes) << c.name;
    }
}

TEST(BlpDecodeHeader, HeaderOnlyGivesTransparentBlackOfTheDeclaredSize) {
    const std::vector<Rgba> px = decode_pixels(bare_uncompressed(2, 3).bytes(), 2, 3);
    ASSERT_EQ(px.size(), 6u);
    for (const Rgba &p : px) EXPECT_EQ(p, kClear);
}

TEST(BlpDecodeHeader, Blp1DecodesLikeBlp2) {
    std::vector<uint8_t> blocks;
    append_block(blocks, dxt5_alpha_block(200, 10, indices_cycling(8)));
    append_block(blocks, dxt_colour_block(0x001F, 0xF800, indices_cycling(4)));
    std::vector<uint8_t> blp2 = make_blp_dxt5(4, 4, blocks);
    std::vector<uint8_t> blp1 = blp2;
    blp1[3] = '1';
    const Ref<Image> a = decode(blp2);
    const Ref<Image> b = decode(blp1);
    ASSERT_TRUE(a.is_valid());
    ASSERT_TRUE(b.is_valid());
    EXPECT_EQ(pixels_of(a), pixels_of(b));
}

// Sizes the engine's Image refuses, or whose byte count leaves 32 bits, give null from a tiny file.
TEST(BlpDecodeHeader, RejectsSizesBeyondTheImageLimits) {
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {16777217u, 1u},           // wider than the maximum
        {1u, 16777217u},           // taller than the maximum
        {16384u, 16385u},          // one row over 2^28 pixels
        {65536u, 8192u},           // byte count exactly 2^31
        {0x40000000u, 4u},         // byte count wraps to 0 in 32 bits
        {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    godot::host::clear_messages();
    for (const auto &[w, h] : sizes) {
        for (uint8_t compression : {1, 2, 3}) {
            BlpFile f;
            f.compression = compression;
            f.width = w;
            f.height = h;
            EXPECT_TRUE(decode(f.bytes()).is_null()) << w << " x " << h << " compression " << int(compression);
        }
    }
    // Refused before the engine's Image sees them, so the engine logs nothing either.
    EXPECT_TRUE(godot::host::messages().empty());
}

TEST(BlpDecodeHeader, AcceptsTheMaximumWidth) {
    BlpFile f = bare_uncompressed(16777216u, 1u);
    f.mip0 = {1, 2, 3, 4};
    const Ref<Image> image = decode(f.bytes());
    ASSERT_TRUE(image.is_valid());
    EXPECT_EQ(image->get_width(), 16777216);
    const godot::PackedByteArray data = image->get_data();
    ASSERT_EQ(data.size(), int64_t(16777216) * 4);
    EXPECT_EQ(data[0], 3);
    EXPECT_EQ(data[3], 4);
    EXPECT_EQ(data[4], 0);
    EXPECT_EQ(data[data.size() - 1], 0);
}

// ---- palettised ------------------------------------------------------------------------------------

// Entry e is (10 + e, 20 + e, 30 + e) with a fourth byte of 99 that must never show.
std::vector<uint8_t> test_palette() {
    std::vector<uint8_t> pal;
    for (int e = 0; e < 256; ++e)
        pal.insert(pal.end(), {uint8_t(10 + e), uint8_t(20 + e), uint8_t(30 + e), 99});
    return pal;
}

Rgba entry(int e, uint8_t alpha) {
    return {uint8_t(10 + e), uint8_t(20 + e), uint8_t(30 + e), alpha};
}

TEST(BlpDecodePalettised, ColoursComeFromTheEntryAndNeverItsFourthByte) {
    // The palette writer stores R, G, B, A as B, G, R, A; check the raw layout as well.
    const std::vector<uint8_t> bytes = make_blp_palettised(2, 1, test_palette(), {0, 5}, 8, {0x40, 0x80});
    ASSERT_EQ(bytes[148], 30); // entry 0 stored B first
    ASSERT_EQ(bytes[150], 10); // R is the third byte
    const std::vector<Rgba> px = decode_pixels(bytes, 2, 1);
    ASSERT_EQ(px.size(), 2u);
    EXPECT_EQ(px[0], entry(0, 0x40));
    EXPECT_EQ(px[1], entry(5, 0x80));
}

TEST(BlpDecodePalettised, AlphaPlanesByDepth) {
    struct Case {
        const char *name;
        uint8_t depth;
        std::vector<uint8_t> plane;
        std::vector<uint8_t> alphas; // expected, one per pixel
    };
    // Ten pixels, so the one-bit plane needs two bytes and the nibble plane five.
    const std::vector<Case> cases = {
        {"depth 8", 8, {0, 1, 2, 3, 4, 5, 6, 7, 254, 255}, {0, 1, 2, 3, 4, 5, 6, 7, 254, 255}},
        {"depth 8, plane missing", 8, {}, std::vector<uint8_t>(10, 255)},
        {"depth 8, plane short", 8, {9, 8, 7}, {9, 8, 7, 255, 255, 255, 255, 255, 255, 255}},
        {"depth 4, low nibble first", 4, {0x1F, 0x00, 0xA5, 0xF0, 0x0F},
         {255, 17, 0, 0, 85, 170, 0, 255, 255, 0}},
        {"depth 4, plane short", 4, {0x1F}, {255, 17, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"depth 1, least significant bit first", 1, {0x01, 0x02}, {255, 0, 0, 0, 0, 0, 0, 0, 0, 255}},
        {"depth 1, plane short", 1, {0x7F}, {255, 255, 255, 255, 255, 255, 255, 0, 255, 255}},
        {"depth 0 ignores a plane", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, std::vector<uint8_t>(10, 255)},
        {"depth 2 is opaque", 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, std::vector<uint8_t>(10, 255)},
    };
    const std::vector<uint8_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 200};
    for (const Case &c : cases) {
        const std::vector<Rgba> px =
            decode_pixels(make_blp_palettised(5, 2, test_palette(), indices, c.depth, c.plane), 5, 2);
        ASSERT_EQ(px.size(), 10u) << c.name;
        for (size_t i = 0; i < 10; ++i) EXPECT_EQ(px[i], entry(indices[i], c.alphas[i])) << c.name << " pixel " << i;
    }
}

TEST(BlpDecodePalettised, PixelsBeyondTheIndicesStayClear) {
    // Mip 0 holds 3 of 6 index bytes: the rest are (0, 0, 0, 0), not palette entry 0.
    const std::vector<Rgba> px =
        decode_pixels(make_blp_palettised(3, 2, test_palette(), {7, 8, 9}, 8), 3, 2);
    ASSERT_EQ(px.size(), 6u);
    EXPECT_EQ(px[0], entry(7, 255));
    EXPECT_EQ(px[2], entry(9, 255));
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(px[i], kClear) << i;
}

// More pixels than one decoding run (4096), with the alpha plane ending inside the second run.
TEST(BlpDecodePalettised, LongImagesAcrossRuns) {
    constexpr uint32_t kSide = 65;
    constexpr size_t kPixels = kSide * kSide;
    // Random values: a run read from the wrong offset cannot match by a repeating pattern.
    std::mt19937 rng(7);
    std::vector<uint8_t> indices(kPixels);
    for (uint8_t &index : indices) index = static_cast<uint8_t>(rng());
    for (const uint8_t depth : {8, 4, 1}) {
        std::vector<uint8_t> alphas(kPixels);
        for (uint8_t &alpha : alphas) {
            const uint8_t r = static_cast<uint8_t>(rng());
            alpha = depth == 8 ? r : depth == 4 ? static_cast<uint8_t>((r & 15) * 17) : (r & 1 ? 255 : 0);
        }
        const std::vector<uint8_t> plane = pack_blp_alpha(depth, alphas);
        for (const size_t alpha_pixels : {kPixels, size_t(4104)}) {
            const std::vector<uint8_t> cut(plane.begin(), plane.begin() + (alpha_pixels * depth + 7) / 8);
            const std::vector<Rgba> px =
                decode_pixels(make_blp_palettised(kSide, kSide, test_palette(), indices, depth, cut), kSide, kSide);
            ASSERT_EQ(px.size(), kPixels);
            for (size_t i = 0; i < kPixels; ++i)
                ASSERT_EQ(px[i], entry(indices[i], i < alpha_pixels ? alphas[i] : 255))
                    << "depth " << int(depth) << ", alpha for " << alpha_pixels << ", pixel " << i;
        }
    }
    // Indices ending inside the second run: the rest stay clear.
    const std::vector<uint8_t> short_indices(indices.begin(), indices.begin() + 4200);
    const std::vector<Rgba> px =
        decode_pixels(make_blp_palettised(kSide, kSide, test_palette(), short_indices, 8), kSide, kSide);
    ASSERT_EQ(px.size(), kPixels);
    EXPECT_EQ(px[4199], entry(indices[4199], 255));
    EXPECT_EQ(px[4200], kClear);
    EXPECT_EQ(px[kPixels - 1], kClear);
}

TEST(BlpDecodePalettised, MipZeroIsReadFromItsOffsetNotPastItsSize) {
    // Mip 0 placed after a gap and followed by bytes that belong to no mip: size bounds the alpha plane.
    BlpFile f;
    f.compression = static_cast<uint8_t>(BlpCompression::kPalettised);
    f.alpha_depth = 8;
    f.width = 2;
    f.height = 1;
    f.palette.assign(1024, 0);
    f.palette[4 * 3 + 2] = 50; // entry 3: R 50
    f.mip0 = {0xEE, 0xEE, 3, 3, 0x11, 0x22, 0x33};
    f.mip0_offset = 1172 + 2;
    f.mip0_size = 3; // both indices and the first alpha byte
    const std::vector<Rgba> px = decode_pixels(f.bytes(), 2, 1);
    ASSERT_EQ(px.size(), 2u);
    EXPECT_EQ(px[0], (Rgba{50, 0, 0, 0x11}));
    EXPECT_EQ(px[1], (Rgba{50, 0, 0, 255}));
}

// ---- DXT -------------------------------------------------------------------------------------------

// Pixel p of a block uses index p % 4, so each colour of the table shows at its columns.
struct Dxt1Case {
    const char *name;
    uint8_t alpha_depth;
    uint16_t e0, e1;
    std::array<Rgba, 4> colours;
};

TEST(BlpDecodeDxt1, ColourTablesAndTheAlphaDepthRule) {
    const std::vector<Dxt1Case> cases = {
        // Blue below red: three colours, and without alpha the fourth is opaque black.
        {"depth 0, e0 < e1", 0, 0x001F, 0xF800,
         {{{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 255}}}},
        // A block of a real opaque texture: its third colour is the half, not a third.
        {"depth 0, stored three-colour block", 0, 0x0802, 0xDE94,
         {{{8, 0, 16, 255}, {222, 211, 165, 255}, {115, 105, 90, 255}, {0, 0, 0, 255}}}},
        {"depth 1, e0 < e1", 1, 0x001F, 0xF800,
         {{{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}}},
        {"depth 1, e0 > e1", 1, 0xF800, 0x001F,
         {{{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}}},
        // R5 16, G6 33, B5 1 widen to 132, 134, 8.
        {"depth 8, equal endpoints", 8, 0x8421, 0x8421,
         {{{132, 134, 8, 255}, {132, 134, 8, 255}, {132, 134, 8, 255}, {0, 0, 0, 0}}}},
        {"depth 0, equal endpoints", 0, 0x8421, 0x8421,
         {{{132, 134, 8, 255}, {132, 134, 8, 255}, {132, 134, 8, 255}, {0, 0, 0, 255}}}},
        // 8 (R5 = 1) and 0: thirds truncate, 16/3 -> 5 and 8/3 -> 2; 41 (R5 = 5) halves to 20.
        {"depth 0, truncating thirds", 0, 0x0800, 0x0000,
         {{{8, 0, 0, 255}, {0, 0, 0, 255}, {5, 0, 0, 255}, {2, 0, 0, 255}}}},
        {"depth 4, truncating half", 4, 0x0000, 0x2800,
         {{{0, 0, 0, 255}, {41, 0, 0, 255}, {20, 0, 0, 255}, {0, 0, 0, 0}}}},
        // Six-bit green widens by its top two bits: 63 -> 255, 32 -> 130.
        {"depth 0, green widening", 0, 0x07E0, 0x0400,
         {{{0, 255, 0, 255}, {0, 130, 0, 255}, {0, 213, 0, 255}, {0, 171, 0, 255}}}},
    };
    for (const Dxt1Case &c : cases) {
        std::vector<uint8_t> blocks;
        append_block(blocks, dxt_colour_block(c.e0, c.e1, indices_cycling(4)));
        const std::vector<Rgba> px = decode_pixels(make_blp_dxt1(4, 4, blocks, c.alpha_depth), 4, 4);
        ASSERT_EQ(px.size(), 16u) << c.name;
        for (int p = 0; p < 16; ++p) EXPECT_EQ(px[p], c.colours[p % 4]) << c.name << " pixel " << p;
    }
}

TEST(BlpDecodeDxt1, IndicesFollowPixelOrder) {
    // Index 1 at a single pixel, walking through the block.
    for (int hot = 0; hot < 16; ++hot) {
        std::array<uint8_t, 16> idx{};
        idx[hot] = 1;
        std::vector<uint8_t> blocks;
        append_block(blocks, dxt_colour_block(0xFFFF, 0x0000, idx));
        const std::vector<Rgba> px = decode_pixels(make_blp_dxt1(4, 4, blocks), 4, 4);
        ASSERT_EQ(px.size(), 16u);
        for (int p = 0; p < 16; ++p)
            EXPECT_EQ(px[p], p == hot ? (Rgba{0, 0, 0, 255}) : (Rgba{255, 255, 255, 255})) << hot << " " << p;
    }
}

TEST(BlpDecodeDxt3, ExplicitAlphaOverFourColourBlocks) {
    std::array<uint8_t, 16> alphas{};
    for (int p = 0; p < 16; ++p) alphas[p] = static_cast<uint8_t>(15 - p);
    std::vector<uint8_t> blocks;
    append_block(blocks, dxt3_alpha_block(alphas));
    // e0 < e1 would select three colours in DXT1 with alpha; DXT3 stays four-colour.
    append_block(blocks, dxt_colour_block(0x001F, 0xF800, indices_cycling(4)));
    const std::vector<Rgba> px = decode_pixels(make_blp_dxt3(4, 4, blocks), 4, 4);
    ASSERT_EQ(px.size(), 16u);
    const std::array<Rgba, 4> colours = {{{0, 0, 255, 0}, {255, 0, 0, 0}, {85, 0, 170, 0}, {170, 0, 85, 0}}};
    for (int p = 0; p < 16; ++p) {
        Rgba expected = colours[p % 4];
        expected[3] = static_cast<uint8_t>((15 - p) * 17);
        EXPECT_EQ(px[p], expected) << p;
    }
}

TEST(BlpDecodeDxt5, BothAlphaTables) {
    struct Case {
        const char *name;
        uint8_t a0, a1;
        std::array<uint8_t, 8> levels;
    };
    const std::vector<Case> cases = {
        {"a0 > a1: eight levels", 200, 10, {200, 10, 172, 145, 118, 91, 64, 37}},
        {"a0 < a1: six levels, 0, 255", 10, 200, {10, 200, 48, 86, 124, 162, 0, 255}},
        {"a0 == a1: six levels, 0, 255", 77, 77, {77, 77, 77, 77, 77, 77, 0, 255}},
    };
    for (const Case &c : cases) {
        // Pixel p uses alpha index p % 8, so the 3-bit fields cross byte boundaries.
        std::vector<uint8_t> blocks;
        append_block(blocks, dxt5_alpha_block(c.a0, c.a1, indices_cycling(8)));
        append_block(blocks, dxt_colour_block(0x001F, 0xF800, indices_cycling(4)));
        const std::vector<Rgba> px = decode_pixels(make_blp_dxt5(4, 4, blocks), 4, 4);
        ASSERT_EQ(px.size(), 16u) << c.name;
        const std::array<Rgba, 4> colours = {{{0, 0, 255, 0}, {255, 0, 0, 0}, {85, 0, 170, 0}, {170, 0, 85, 0}}};
        for (int p = 0; p < 16; ++p) {
            Rgba expected = colours[p % 4];
            expected[3] = c.levels[p % 8];
            EXPECT_EQ(px[p], expected) << c.name << " pixel " << p;
        }
    }
}

// Grey levels of a white-to-black four-colour block by index.
constexpr uint8_t kGrey[4] = {255, 0, 170, 85};

// A 6 x 6 texture: 2 x 2 blocks whose index pattern shifts per block, so any misplaced pixel shows.
std::vector<uint8_t> six_by_six_blocks() {
    std::vector<uint8_t> blocks;
    for (int b = 0; b < 4; ++b) {
        std::array<uint8_t, 16> idx{};
        for (int p = 0; p < 16; ++p) idx[p] = static_cast<uint8_t>((p + b) % 4);
        append_block(blocks, dxt_colour_block(0xFFFF, 0x0000, idx));
    }
    return blocks;
}

uint8_t six_by_six_grey(int x, int y) {
    const int b = (y / 4) * 2 + x / 4;
    const int p = (y % 4) * 4 + x % 4;
    return kGrey[(p + b) % 4];
}

TEST(BlpDecodeDxt, SixBySixKeepsEveryPixelInPlace) {
    const std::vector<Rgba> px = decode_pixels(make_blp_dxt1(6, 6, six_by_six_blocks()), 6, 6);
    ASSERT_EQ(px.size(), 36u);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint8_t g = six_by_six_grey(x, y);
            EXPECT_EQ(px[y * 6 + x], (Rgba{g, g, g, 255})) << x << "," << y;
        }
}

TEST(BlpDecodeDxt, BlocksAreReadFromTheOffsetWhateverMipZerosSize) {
    // Mip 0 claims no bytes, yet the blocks lie inside the data: they are decoded.
    BlpFile f;
    f.compression = static_cast<uint8_t>(BlpCompression::kDxt);
    f.alpha_depth = 0;
    f.width = 6;
    f.height = 6;
    f.mip0 = six_by_six_blocks();
    f.mip0_size = 0;
    const std::vector<Rgba> px = decode_pixels(f.bytes(), 6, 6);
    ASSERT_EQ(px.size(), 36u);
    const uint8_t g = six_by_six_grey(5, 5);
    EXPECT_EQ(px[35], (Rgba{g, g, g, 255}));
}

TEST(BlpDecodeDxt, BlocksPastTheDataLeaveTheirPixelsClear) {
    // Two whole blocks and 7 bytes of the third: blocks 2 and 3 are not read at all.
    std::vector<uint8_t> blocks = six_by_six_blocks();
    blocks.resize(8 * 2 + 7);
    BlpFile f;
    f.compression = static_cast<uint8_t>(BlpCompression::kDxt);
    f.alpha_depth = 0;
    f.width = 6;
    f.height = 6;
    f.mip0 = blocks;
    const std::vector<Rgba> px = decode_pixels(f.bytes(), 6, 6);
    ASSERT_EQ(px.size(), 36u);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint8_t g = six_by_six_grey(x, y);
            const Rgba expected = y < 4 ? Rgba{g, g, g, 255} : kClear;
            EXPECT_EQ(px[y * 6 + x], expected) << x << "," << y;
        }

    // The same for 16-byte blocks: one DXT5 block of two, cut one byte short.
    std::vector<uint8_t> dxt5;
    for (int b = 0; b < 2; ++b) {
        append_block(dxt5, dxt5_alpha_block(255, 0, {}));
        append_block(dxt5, dxt_colour_block(0xFFFF, 0xFFFF, {}));
    }
    dxt5.pop_back();
    const std::vector<Rgba> px5 = decode_pixels(make_blp_dxt5(8, 4, dxt5), 8, 4);
    ASSERT_EQ(px5.size(), 32u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(px5[y * 8 + x], x < 4 ? (Rgba{255, 255, 255, 255}) : kClear) << x << "," << y;
}

TEST(BlpDecodeDxt, MipOffsetAtTheEndReadsNothing) {
    BlpFile f;
    f.compression = static_cast<uint8_t>(BlpCompression::kDxt);
    f.alpha_encoding = static_cast<uint8_t>(BlpDxt::kDxt5);
    f.width = 4;
    f.height = 4;
    f.mip0_size = 0;
    const std::vector<Rgba> px = decode_pixels(f.bytes(), 4, 4);
    ASSERT_EQ(px.size(), 16u);
    for (const Rgba &p : px) EXPECT_EQ(p, kClear);
}

// ---- uncompressed ----------------------------------------------------------------------------------

TEST(BlpDecodeUncompressed, SwapsBgraAndStopsAtTheLastWholePixel) {
    const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::vector<uint8_t> bytes = make_blp_uncompressed(2, 2, rgba);
    ASSERT_EQ(bytes[1172], 3); // stored B first
    std::vector<Rgba> px = decode_pixels(bytes, 2, 2);
    ASSERT_EQ(px.size(), 4u);
    EXPECT_EQ(px[0], (Rgba{1, 2, 3, 4}));
    EXPECT_EQ(px[3], (Rgba{13, 14, 15, 16}));

    // s = 4 * 2 + 2: pixels 2 and 3 stay clear, including the half-present one.
    BlpFile f;
    f.width = 2;
    f.height = 2;
    f.mip0 = {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16};
    f.mip0_size = 10;
    px = decode_pixels(f.bytes(), 2, 2);
    ASSERT_EQ(px.size(), 4u);
    EXPECT_EQ(px[1], (Rgba{5, 6, 7, 8}));
    EXPECT_EQ(px[2], kClear);
    EXPECT_EQ(px[3], kClear);
}

// Long enough for the vector path (16 pixels a step) and its scalar tail, whole and cut short.
TEST(BlpDecodeUncompressed, LongRowsWholeAndCutShort) {
    std::vector<uint8_t> rgba(7 * 5 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + 1);
    for (const uint32_t whole_pixels : {35u, 33u, 17u, 16u, 15u}) {
        BlpFile f;
        f.width = 7;
        f.height = 5;
        const std::vector<uint8_t> file = make_blp_uncompressed(7, 5, rgba);
        f.mip0.assign(file.begin() + 1172, file.end());
        f.mip0_size = whole_pixels * 4 + (whole_pixels < 35 ? 3 : 0);
        const std::vector<Rgba> px = decode_pixels(f.bytes(), 7, 5);
        ASSERT_EQ(px.size(), 35u);
        for (size_t i = 0; i < 35; ++i) {
            const Rgba expected = i < whole_pixels ? Rgba{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]}
                                                   : kClear;
            EXPECT_EQ(px[i], expected) << whole_pixels << " whole pixels, pixel " << i;
        }
    }
}

TEST(BlpDecodeUncompressed, ExtraBytesBeyondThePixelsAreIgnored) {
    BlpFile f;
    f.width = 1;
    f.height = 1;
    f.mip0 = {3, 2, 1, 4, 0xAA, 0xBB, 0xCC, 0xDD};
    const std::vector<Rgba> px = decode_pixels(f.bytes(), 1, 1);
    ASSERT_EQ(px.size(), 1u);
    EXPECT_EQ(px[0], (Rgba{1, 2, 3, 4}));
}

} // namespace
