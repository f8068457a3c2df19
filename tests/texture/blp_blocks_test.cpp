// BLPLoader.load_compressed_image(_from_bytes): which of the file's levels become the Image, byte for byte,
// and the message for each kind of file it refuses.
#include <gtest/gtest.h>

#include <host/host.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/writer_names.h"
#include "texture/blp_loader.h"
#include "writers/blp_writer.h"

using namespace ironquay::testing;
using godot::BLPLoader;
using godot::Image;
using godot::PackedByteArray;
using godot::Ref;
using godot::String;
namespace host = godot::host;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

PackedByteArray packed(const Bytes &bytes) {
    PackedByteArray out;
    out.resize(static_cast<int64_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(out.ptrw(), bytes.data(), bytes.size());
    return out;
}

Bytes bytes_of(const PackedByteArray &data) {
    return data.size() > 0 ? Bytes(data.ptr(), data.ptr() + data.size()) : Bytes();
}

void put_u32(Bytes &file, size_t at, uint32_t value) { std::memcpy(&file[at], &value, 4); }
uint32_t get_u32(const Bytes &file, size_t at) {
    uint32_t value;
    std::memcpy(&value, &file[at], 4);
    return value;
}

constexpr size_t kOffsets = 20, kSizes = 84;

// Level k of a test texture: its blocks, each byte marking the level and its place, so a level taken from
// the wrong place or in the wrong order shows.
Bytes level_bytes(int level, uint32_t width, uint32_t height, uint32_t block_bytes) {
    const size_t count = size_t((width + 3) / 4) * ((height + 3) / 4) * block_bytes;
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(level * 37 + i);
    return out;
}

struct Chain {
    Bytes file;
    std::vector<Bytes> levels; // as the Image should hold them
};

// A DXT texture with every level of the chain down to 1 x 1, written as the client's files are.
Chain dxt_chain(uint32_t width, uint32_t height, BlpDxt kind, uint8_t alpha_depth = 8) {
    const uint32_t block_bytes = kind == BlpDxt::kDxt1 ? 8 : 16;
    Chain c;
    for (uint32_t w = width, h = height, k = 0;; ++k) {
        c.levels.push_back(level_bytes(int(k), w, h, block_bytes));
        if (w == 1 && h == 1) break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    BlpFile header;
    header.compression = static_cast<uint8_t>(BlpCompression::kDxt);
    header.alpha_depth = alpha_depth;
    header.alpha_encoding = static_cast<uint8_t>(kind);
    header.width = width;
    header.height = height;
    c.file = make_blp_with_levels(header, c.levels);
    return c;
}

Bytes joined(const std::vector<Bytes> &levels, size_t count) {
    Bytes out;
    for (size_t k = 0; k < count && k < levels.size(); ++k) out.insert(out.end(), levels[k].begin(), levels[k].end());
    return out;
}

class BlpBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        loader_.instantiate();
        host::clear_messages();
    }
    Ref<BLPLoader> loader_;
};

struct ChainCase {
    const char *name;
    uint32_t width, height;
    BlpDxt kind;
    uint8_t encoding_byte;              // what the header's alpha-encoding byte holds
    Image::Format format;
    std::function<void(Chain &)> bend;  // changes the file and the levels expected
    bool mipmaps;
};

TEST_F(BlpBlocksTest, TakesTheFileLevelsUnchangedWhenTheChainIsWhole) {
    auto mip0_only = [](Chain &) {};
    const ChainCase cases[] = {
        {"dxt1 square", 8, 8, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1, mip0_only, true},
        {"dxt3", 16, 16, BlpDxt::kDxt3, 1, Image::FORMAT_DXT3, mip0_only, true},
        {"dxt5", 16, 16, BlpDxt::kDxt5, 7, Image::FORMAT_DXT5, mip0_only, true},
        // Any other alpha encoding is DXT1, as the decoder reads it.
        {"encoding 3 is dxt1", 8, 8, BlpDxt::kDxt1, 3, Image::FORMAT_DXT1, mip0_only, true},
        // 8 x 2, 4 x 1, 2 x 1, 1 x 1: the short side stops at 1 while the long one halves on.
        {"wide", 8, 2, BlpDxt::kDxt5, 7, Image::FORMAT_DXT5, mip0_only, true},
        // 6 x 6, 3 x 3, 1 x 1: halving rounds down, partial blocks take a whole block.
        {"odd sides", 6, 6, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1, mip0_only, true},
        {"one pixel", 1, 1, BlpDxt::kDxt3, 1, Image::FORMAT_DXT3, mip0_only, false},
        {"BLP1 magic", 8, 8, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1, [](Chain &c) { c.file[3] = '1'; }, true},
        // The table declares more bytes than a level needs: the level's blocks are taken, the rest left.
        {"levels declared larger", 8, 8, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1,
         [](Chain &c) {
             put_u32(c.file, kSizes + 4, get_u32(c.file, kSizes + 4) + 3);
             put_u32(c.file, kSizes, get_u32(c.file, kSizes) + 1);
         },
         true},
        // Mip 0 declared shorter than its blocks: read from its offset on, as load_image reads it.
        {"mip 0 declared short", 8, 8, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1,
         [](Chain &c) { put_u32(c.file, kSizes, 8); }, true},
        // Levels stored in another order are put in the chain's.
        {"levels swapped in the file", 8, 8, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1,
         [](Chain &c) {
             const uint32_t at1 = get_u32(c.file, kOffsets + 4), at2 = get_u32(c.file, kOffsets + 8);
             Bytes file(c.file.begin(), c.file.begin() + at1);
             file.insert(file.end(), c.levels[2].begin(), c.levels[2].end());
             file.insert(file.end(), c.levels[1].begin(), c.levels[1].end());
             file.insert(file.end(), c.file.begin() + at2 + 8, c.file.end());
             put_u32(file, kOffsets + 4, at1 + 8);
             put_u32(file, kOffsets + 8, at1);
             c.file = file;
         },
         true},
        // The chain is complete at 1 x 1; further table entries are not the chain's.
        {"entries past 1 x 1", 4, 4, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1,
         [](Chain &c) {
             put_u32(c.file, kOffsets + 4 * 3, get_u32(c.file, kOffsets));
             put_u32(c.file, kSizes + 4 * 3, 8);
         },
         true},
        // A short or damaged chain cannot be an Image's mipmaps: mip 0 alone.
        {"chain short of 1 x 1", 8, 8, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1,
         [](Chain &c) { put_u32(c.file, kOffsets + 12, 0), put_u32(c.file, kSizes + 12, 0); }, false},
        {"a level declared too small", 8, 8, BlpDxt::kDxt3, 1, Image::FORMAT_DXT3,
         [](Chain &c) { put_u32(c.file, kSizes + 8, 15); }, false},
        {"a level past the end", 8, 8, BlpDxt::kDxt5, 7, Image::FORMAT_DXT5,
         [](Chain &c) { c.file.resize(c.file.size() - 1); }, false},
        {"a level with offset 0", 8, 8, BlpDxt::kDxt1, 0, Image::FORMAT_DXT1,
         [](Chain &c) { put_u32(c.file, kOffsets + 4, 0); }, false},
    };
    const fs::path file = fs::temp_directory_path() / "iq_blp_blocks_chain.blp";
    for (const ChainCase &k : cases) {
        SCOPED_TRACE(k.name);
        Chain chain = dxt_chain(k.width, k.height, k.kind);
        chain.file[10] = k.encoding_byte;
        k.bend(chain);
        const Ref<Image> image = loader_->load_compressed_image_from_bytes(packed(chain.file));
        ASSERT_TRUE(image.is_valid());
        EXPECT_TRUE(host::take_messages().empty());
        // The path form moves the levels inside the buffer it read, or copies them when that cannot be done
        // in place: the same image either way.
        ASSERT_TRUE(write_blp_file(file.string(), chain.file));
        const Ref<Image> from_file = loader_->load_compressed_image(String::utf8(file.string().c_str()));
        ASSERT_TRUE(from_file.is_valid());
        EXPECT_TRUE(from_file->get_data() == image->get_data());
        EXPECT_EQ(from_file->has_mipmaps(), image->has_mipmaps());
        EXPECT_TRUE(host::take_messages().empty());
        EXPECT_EQ(image->get_width(), int32_t(k.width));
        EXPECT_EQ(image->get_height(), int32_t(k.height));
        EXPECT_EQ(image->get_format(), k.format);
        EXPECT_EQ(image->has_mipmaps(), k.mipmaps);
        EXPECT_EQ(bytes_of(image->get_data()), joined(chain.levels, k.mipmaps ? chain.levels.size() : 1));
        if (k.mipmaps) {
            // Where the engine looks for each level is where that level's blocks went.
            ASSERT_EQ(image->get_mipmap_count() + 1, int32_t(chain.levels.size()));
            for (size_t level = 1; level < chain.levels.size(); ++level)
                EXPECT_EQ(image->get_mipmap_offset(int32_t(level)), int64_t(joined(chain.levels, level).size()));
        }
    }
    std::error_code ec;
    fs::remove(file, ec);
}

struct RefusedCase {
    const char *name;
    std::function<Bytes()> file;
    const char *channel;
    std::string text; // without the path
};

Bytes with(Bytes file, size_t at, uint8_t value) {
    file[at] = value;
    return file;
}

TEST_F(BlpBlocksTest, RefusesWhatHasNoBlocksToGiveSayingWhy) {
    const Bytes good = dxt_chain(8, 8, BlpDxt::kDxt1).file;
    const RefusedCase cases[] = {
        {"147 bytes", [&] { return Bytes(good.begin(), good.begin() + 147); }, "error", "BLPLoader: not a BLP texture"},
        {"wrong magic", [&] { return with(good, 0, 'X'); }, "error", "BLPLoader: not a BLP texture"},
        {"zero width", [&] { Bytes f = good; put_u32(f, 12, 0); return f; }, "error", "BLPLoader: not a BLP texture"},
        {"palettised", [] { return make_blp_palettised(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0}); }, "warning",
         "BLPLoader: not DXT-compressed (palettised)"},
        {"uncompressed", [] { return make_blp_solid(2, 2, 1, 2, 3); }, "warning",
         "BLPLoader: not DXT-compressed (uncompressed)"},
        {"encoding 0 (BLP1's JPEG)", [&] { return with(good, 8, 0); }, "error", "BLPLoader: unsupported encoding 0"},
        {"encoding 4", [&] { return with(good, 8, 4); }, "error", "BLPLoader: unsupported encoding 4"},
        {"wider than an image", [&] { Bytes f = good; put_u32(f, 12, 16777217); put_u32(f, 16, 1); return f; },
         "error", "BLPLoader: texture too large for an image (16777217x1)"},
        {"more pixels than an image", [&] { Bytes f = good; put_u32(f, 12, 32768); put_u32(f, 16, 16385); return f; },
         "error", "BLPLoader: texture too large for an image (32768x16385)"},
        {"mip 0's blocks past the end", [] { return make_blp_dxt1(8, 8, Bytes(31, 0)); }, "error",
         "BLPLoader: DXT blocks cut short"},
        {"mip 0's range past the end", [] { return make_blp_dxt5(4, 4, Bytes(16, 0)); }, "error", ""},
    };
    for (const RefusedCase &k : cases) {
        SCOPED_TRACE(k.name);
        Bytes file = k.file();
        std::string text = k.text;
        if (text.empty()) { // the declared size one byte more than the file holds, the blocks all there
            put_u32(file, kSizes, get_u32(file, kSizes) + 1);
            text = "BLPLoader: DXT blocks cut short";
        }
        EXPECT_TRUE(loader_->load_compressed_image_from_bytes(packed(file)).is_null());
        const std::vector<host::Message> expected = {{k.channel, text}};
        EXPECT_EQ(host::take_messages(), expected);
    }
    EXPECT_TRUE(loader_->load_compressed_image_from_bytes(PackedByteArray()).is_null());
    const std::vector<host::Message> empty = {{"error", "BLPLoader: not a BLP texture"}};
    EXPECT_EQ(host::take_messages(), empty);
}

TEST_F(BlpBlocksTest, FileFormNamesThePathAndGivesWhatTheBytesGive) {
    const fs::path dir = fs::temp_directory_path() / "iq_blp_blocks";
    fs::create_directories(dir);
    const Chain chain = dxt_chain(16, 8, BlpDxt::kDxt5);
    ASSERT_TRUE(write_blp_file((dir / "chain.blp").string(), chain.file));
    ASSERT_TRUE(write_blp_file((dir / "pal.blp").string(), make_blp_palettised(1, 1, {1, 2, 3, 4}, {0})));
    ASSERT_TRUE(write_blp_file((dir / "empty.blp").string(), {}));
    const auto path = [&](const char *name) { return String::utf8((dir / name).string().c_str()); };

    const Ref<Image> image = loader_->load_compressed_image(path("chain.blp"));
    ASSERT_TRUE(image.is_valid());
    EXPECT_EQ(bytes_of(image->get_data()), joined(chain.levels, chain.levels.size()));
    EXPECT_TRUE(host::take_messages().empty());

    const struct {
        const char *name, *channel, *text;
    } refused[] = {
        {"missing.blp", "error", "BLPLoader: cannot read "},
        {"empty.blp", "error", "BLPLoader: cannot read "},
        {"pal.blp", "warning", "BLPLoader: not DXT-compressed (palettised): "},
    };
    for (const auto &k : refused) {
        EXPECT_TRUE(loader_->load_compressed_image(path(k.name)).is_null()) << k.name;
        const std::vector<host::Message> expected = {{k.channel, k.text + (dir / k.name).string()}};
        EXPECT_EQ(host::take_messages(), expected) << k.name;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
