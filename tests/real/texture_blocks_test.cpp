// Every real texture through BLPLoader.load_compressed_image: a DXT one's levels byte for byte where an
// independent reading of its header puts them, as many as the engine's chain allows, and its mip 0 blocks
// showing load_image's picture; every other one refused with its message.
#include "real/blp_reference.h"
#include "real/real_files.h"
#include "texture/blp_loader.h"
#include "writers/blp_writer.h"

#include <algorithm>
#include <cstring>

using namespace godot;
using namespace ironquay::real;
using ironquay::testing::gstr;

namespace {

struct BlocksCase {
    const char *file;
    Image::Format format;
    int levels; // in the image: the file's whole chain, or 1 when the file's chain is short
};

// blp2_dxt1.blp holds mip 0 alone of the nine levels a 256 x 256 chain has.
const BlocksCase kDxt[] = {
    {"blp/RabbitSkin.blp", Image::FORMAT_DXT3, 8}, {"blp/dxt1a.blp", Image::FORMAT_DXT1, 5},
    {"blp/dxt3.blp", Image::FORMAT_DXT3, 9},       {"blp/dxt5.blp", Image::FORMAT_DXT5, 10},
    {"blp/blp2_dxt1.blp", Image::FORMAT_DXT1, 1},
};

using RealTextureBlocks = RealFiles;

TEST_F(RealTextureBlocks, DxtTexturesGiveTheirLevelsAsStored) {
    Ref<BLPLoader> loader;
    loader.instantiate();
    for (const BlocksCase &c : kDxt) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> file = file_bytes(real_file(c.file));
        // The header comes from the test's own reader, so the offsets compared below do not depend
        // on the loader under test.
        const std::optional<BlpHeader> header = read_blp_header(file);
        ASSERT_TRUE(header.has_value());
        const Ref<Image> image = loader->load_compressed_image(gstr(real_file(c.file).string()));
        EXPECT_TRUE(taken().empty());
        ASSERT_TRUE(image.is_valid());
        EXPECT_EQ(image->get_format(), c.format);
        EXPECT_EQ(image->get_width(), int32_t(header->width));
        EXPECT_EQ(image->get_height(), int32_t(header->height));
        EXPECT_EQ(image->has_mipmaps(), c.levels > 1);
        // The engine's count leaves out the full-size level, hence the + 1. The loop below indexes
        // by level, so a wrong count ends the test here.
        ASSERT_EQ(image->get_mipmap_count() + 1, c.levels);

        const PackedByteArray data = image->get_data();
        const size_t block = c.format == Image::FORMAT_DXT1 ? 8 : 16;
        size_t expected_size = 0;
        for (int k = 0; k < c.levels; ++k) {
            // Each level halves the sides, and the floor of 1 keeps the shorter side of a
            // non-square picture from reaching 0.
            const uint32_t w = std::max<uint32_t>(1, header->width >> k), h = std::max<uint32_t>(1, header->height >> k);
            // Blocks cover 4 x 4 pixels and partial ones count whole: a 2 x 2 level takes (2 + 3)
            // / 4 = 1 block a side, so 8 bytes in DXT1 and 16 in the others.
            const size_t bytes = size_t((w + 3) / 4) * ((h + 3) / 4) * block;
            const size_t at = size_t(image->get_mipmap_offset(k));
            // Both ranges are checked before memcmp reads them, the image's here and the file's
            // next.
            ASSERT_LE(at + bytes, size_t(data.size())) << "level " << k;
            ASSERT_LE(header->mip_offsets[k] + bytes, file.size()) << "level " << k;
            EXPECT_EQ(std::memcmp(data.ptr() + at, file.data() + header->mip_offsets[k], bytes), 0) << "level " << k;
            expected_size += bytes;
        }
        // The levels must account for the whole of the data, with no padding or extra level. For
        // the five levels of dxt1a.blp, 16 x 16, that is 128 + 32 + 8 + 8 + 8 = 184 bytes.
        EXPECT_EQ(size_t(data.size()), expected_size);

        // Mip 0's blocks, read independently, are the picture load_image decodes.
        const uint32_t mip0 = uint32_t(size_t((header->width + 3) / 4) * ((header->height + 3) / 4) * block);
        const std::vector<uint8_t> blocks(data.ptr(), data.ptr() + mip0);
        // Wraps the bare blocks in a BLP of their own, so that the reference reader decodes what
        // the loader handed out and not the source file. The alpha type and depth are copied from
        // the source header because they decide how the blocks are read.
        const std::vector<uint8_t> alone = ironquay::writers::make_blp_dxt(
            header->width, header->height, static_cast<ironquay::writers::BlpDxt>(header->alpha_type), blocks,
            header->alpha_depth);
        const std::optional<RgbaPicture> shown = read_blp_level(alone, 0);
        ASSERT_TRUE(shown.has_value());
        const PackedByteArray decoded = loader->load_image(gstr(real_file(c.file).string()))->get_data();
        // This form of std::equal, given both ends, also fails when the lengths differ.
        EXPECT_TRUE(std::equal(shown->rgba.begin(), shown->rgba.end(), decoded.ptr(), decoded.ptr() + decoded.size()));
    }
}

TEST_F(RealTextureBlocks, TexturesWithoutBlocksAreRefusedWithTheirMessage) {
    const struct {
        const char *file, *channel, *text;
    } kRefused[] = {
        {"blp/pala0.blp", "warning", "BLPLoader: not DXT-compressed (palettised): "},
        {"blp/pala1.blp", "warning", "BLPLoader: not DXT-compressed (palettised): "},
        {"blp/pala4.blp", "warning", "BLPLoader: not DXT-compressed (palettised): "},
        {"blp/pala8.blp", "warning", "BLPLoader: not DXT-compressed (palettised): "},
        {"blp/blp2_raw.blp", "warning", "BLPLoader: not DXT-compressed (palettised): "},
        {"blp/raw.blp", "warning", "BLPLoader: not DXT-compressed (uncompressed): "},
        {"blp/blp1_jpeg.blp", "error", "BLPLoader: unsupported encoding 0: "},
    };
    Ref<BLPLoader> loader;
    loader.instantiate();
    for (const auto &c : kRefused) {
        SCOPED_TRACE(c.file);
        const std::string path = real_file(c.file).string();
        EXPECT_TRUE(loader->load_compressed_image(gstr(path)).is_null());
        const std::vector<Message> expected = {{c.channel, c.text + path}};
        // Comparing whole lists demands exactly one message, with channel, text and path matching.
        // Taking it also empties the log for the next file.
        EXPECT_EQ(taken(), expected);
    }
}

} // namespace
