// Every real texture through BLPLoader: the headers their sources assert, mip 0 equal to an independent
// reading, that reading checked against the pixels other parsers assert at mip 1, the reference PNGs, and
// the one texture that is rightly refused.
#include "real/blp_reference.h"
#include "real/real_files.h"
#include "texture/blp_loader.h"

#include <cstdlib>

using namespace godot;
using namespace ironquay::real;
using ironquay::testing::gstr;
using ironquay::testing::read_png;

namespace {

struct TextureCase {
    const char *file;
    uint8_t encoding, alpha_depth, alpha_type;
    uint32_t width, height;
    int mips;
};

// The headers as SOURCES.md gives them (the alpha type for DXT only; the mip count where it is given).
const TextureCase kTextures[] = {
    {"blp/RabbitSkin.blp", 2, 8, 1, 128, 128, 8}, {"blp/dxt1a.blp", 2, 1, 0, 16, 16, 5},
    {"blp/dxt3.blp", 2, 8, 1, 256, 256, 9},       {"blp/dxt5.blp", 2, 8, 7, 512, 512, 10},
    {"blp/pala0.blp", 1, 0, 0, 512, 512, 0},      {"blp/pala1.blp", 1, 1, 0, 32, 32, 0},
    {"blp/pala4.blp", 1, 4, 0, 128, 128, 0},      {"blp/pala8.blp", 1, 8, 0, 128, 64, 0},
    {"blp/raw.blp", 3, 136, 0, 256, 256, 1},      {"blp/blp2_raw.blp", 1, 0, 0, 512, 128, 0},
    {"blp/blp2_dxt1.blp", 2, 0, 0, 256, 256, 1},
};

struct Decoded {
    Ref<Image> image;
    std::vector<Message> messages;
};

Decoded load(const std::string &relative) {
    Ref<BLPLoader> loader;
    loader.instantiate();
    Decoded d;
    d.image = loader->load_image(gstr(real_file(relative).string()));
    d.messages = taken();
    return d;
}

std::vector<uint8_t> pixels_of(const Ref<Image> &image) {
    const PackedByteArray data = image->get_data();
    return std::vector<uint8_t>(data.ptr(), data.ptr() + data.size());
}

// The largest difference of one channel between two equally sized pictures, and how many bytes differ.
struct Difference {
    int largest = 0;
    size_t bytes = 0;
};
Difference compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    Difference d;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const int delta = std::abs(int(a[i]) - int(b[i]));
        d.largest = std::max(d.largest, delta);
        d.bytes += delta ? 1 : 0;
    }
    return d;
}

using RealTextures = RealFiles;

TEST_F(RealTextures, EveryTextureDecodesWithoutAMessageAndEqualsAnIndependentReadingOfMip0) {
    for (const TextureCase &c : kTextures) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> file = file_bytes(real_file(c.file));
        const std::optional<BlpHeader> header = read_blp_header(file);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->type, 1u);
        EXPECT_EQ(header->encoding, c.encoding);
        EXPECT_EQ(header->alpha_depth, c.alpha_depth);
        if (c.encoding == 2) {
            EXPECT_EQ(header->alpha_type, c.alpha_type);
        }
        if (c.mips != 0) {
            EXPECT_EQ(header->mip_count, c.mips);
        }
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);

        const Decoded decoded = load(c.file);
        EXPECT_TRUE(decoded.messages.empty()) << describe(decoded.messages);
        ASSERT_TRUE(decoded.image.is_valid());
        EXPECT_EQ(decoded.image->get_format(), Image::FORMAT_RGBA8);
        EXPECT_FALSE(decoded.image->has_mipmaps());
        ASSERT_EQ(decoded.image->get_width(), int32_t(c.width));
        ASSERT_EQ(decoded.image->get_height(), int32_t(c.height));

        const std::optional<RgbaPicture> reference = read_blp_level(file, 0);
        ASSERT_TRUE(reference.has_value());
        const Difference d = compare(pixels_of(decoded.image), reference->rgba);
        EXPECT_EQ(d.bytes, 0u) << "largest difference " << d.largest;
    }
}

// The independent reading against what other parsers assert at mip level 1 (R, G, B, A at a byte offset).
TEST_F(RealTextures, TheIndependentReadingGivesThePixelsOtherParsersAssertAtMip1) {
    struct Pixel {
        const char *file;
        size_t byte;
        std::array<int, 4> rgba;
    };
    const Pixel kPixels[] = {
        {"blp/pala0.blp", 0, {196, 147, 114, 255}},  {"blp/pala0.blp", 131068, {138, 76, 43, 255}},
        {"blp/pala0.blp", 262140, {147, 83, 46, 255}}, {"blp/pala1.blp", 0, {96, 115, 123, 255}},
        {"blp/pala1.blp", 508, {0, 0, 0, 0}},          {"blp/pala1.blp", 1020, {84, 52, 26, 255}},
        {"blp/pala4.blp", 0, {10, 5, 8, 255}},         {"blp/pala4.blp", 8188, {1, 0, 0, 0}},
        {"blp/pala4.blp", 16380, {1, 0, 0, 0}},        {"blp/pala8.blp", 0, {26, 31, 39, 255}},
        {"blp/pala8.blp", 4092, {1, 2, 1, 6}},         {"blp/pala8.blp", 8188, {30, 28, 30, 16}},
        {"blp/dxt1a.blp", 0, {165, 134, 0, 255}},      {"blp/dxt1a.blp", 124, {0, 0, 0, 0}},
        {"blp/dxt1a.blp", 252, {0, 0, 0, 0}},          {"blp/dxt3.blp", 0, {206, 142, 2, 0}},
        {"blp/dxt3.blp", 32764, {123, 77, 24, 68}},    {"blp/dxt3.blp", 65532, {164, 117, 30, 0}},
        {"blp/dxt5.blp", 0, {57, 28, 24, 241}},        {"blp/dxt5.blp", 131068, {41, 38, 38, 147}},
        {"blp/dxt5.blp", 262140, {27, 26, 35, 221}},
    };
    for (const Pixel &p : kPixels) {
        SCOPED_TRACE(std::string(p.file) + " byte " + std::to_string(p.byte));
        const std::optional<RgbaPicture> level = read_blp_level(file_bytes(real_file(p.file)), 1);
        ASSERT_TRUE(level.has_value());
        ASSERT_LT(p.byte + 3, level->rgba.size());
        const uint8_t *got = level->at(p.byte);
        EXPECT_EQ((std::array<int, 4>{got[0], got[1], got[2], got[3]}), p.rgba);
    }
}

// Mip 0 pixels the sources assert of the library's own level.
TEST_F(RealTextures, Mip0PixelsTheSourcesAssert) {
    struct Pixel {
        const char *file;
        size_t byte;
        std::array<int, 4> rgba;
    };
    const Pixel kPixels[] = {
        {"blp/RabbitSkin.blp", 0, {162, 162, 162, 221}},    {"blp/RabbitSkin.blp", 65532, {101, 74, 44, 221}},
        {"blp/raw.blp", 0, {0, 0, 0, 0}},                   {"blp/raw.blp", 131068, {0, 0, 0, 0}},
        {"blp/raw.blp", 262140, {0, 0, 0, 0}},
    };
    for (const Pixel &p : kPixels) {
        SCOPED_TRACE(std::string(p.file) + " byte " + std::to_string(p.byte));
        const Decoded decoded = load(p.file);
        ASSERT_TRUE(decoded.image.is_valid());
        const std::vector<uint8_t> pixels = pixels_of(decoded.image);
        ASSERT_LT(p.byte + 3, pixels.size());
        EXPECT_EQ((std::array<int, 4>{pixels[p.byte], pixels[p.byte + 1], pixels[p.byte + 2], pixels[p.byte + 3]}), p.rgba);
    }
    EXPECT_EQ(pixels_of(load("blp/RabbitSkin.blp").image).size(), 65536u);
}

// The reference PNGs: exact where the encoding has no colour widening (palettised); for DXT, the decoder that
// made them widens by shifting, so the library may differ by up to 7 a channel there, and a reading that
// widens the same way must give them exactly.
TEST_F(RealTextures, TheReferencePngsAgreeExactlyOrWithinTheirDecodersWidening) {
    struct Reference {
        const char *texture, *png;
        bool widened;
    };
    const Reference kReferences[] = {{"blp/blp2_raw.blp", "blp/reference-png/blp2_raw.png", false},
                                     {"blp/blp2_dxt1.blp", "blp/reference-png/blp2_dxt1.png", true},
                                     {"blp/dxt1a.blp", "blp/reference-png/blp2_dxt1a.png", true}};
    for (const Reference &r : kReferences) {
        SCOPED_TRACE(r.texture);
        const RgbaPicture png = read_png(real_file(r.png));
        const Decoded decoded = load(r.texture);
        ASSERT_TRUE(decoded.image.is_valid());
        ASSERT_EQ(png.width, uint32_t(decoded.image->get_width()));
        ASSERT_EQ(png.height, uint32_t(decoded.image->get_height()));
        const Difference library = compare(pixels_of(decoded.image), png.rgba);
        if (!r.widened) {
            EXPECT_EQ(library.bytes, 0u) << "largest difference " << library.largest;
            continue;
        }
        EXPECT_LE(library.largest, 7);
        const std::optional<RgbaPicture> shifted = read_blp_level(file_bytes(real_file(r.texture)), 0, Widening::kShiftOnly);
        ASSERT_TRUE(shifted.has_value());
        const Difference exact = compare(shifted->rgba, png.rgba);
        EXPECT_EQ(exact.bytes, 0u) << "largest difference " << exact.largest;
    }
}

// A BLP1 texture with JPEG content is not a format the library decodes: null, and no message (a texture
// that does not decode is silent; only an unreadable file is reported).
TEST_F(RealTextures, TheJpegBlp1IsRefusedSilently) {
    const Decoded decoded = load("blp/blp1_jpeg.blp");
    EXPECT_FALSE(decoded.image.is_valid());
    EXPECT_TRUE(decoded.messages.empty()) << describe(decoded.messages);
    EXPECT_FALSE(file_bytes(real_file("blp/blp1_jpeg.blp")).empty());
}

} // namespace
