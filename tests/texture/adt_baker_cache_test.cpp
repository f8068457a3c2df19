// Where the bake gets its textures: path building, the script's image cache, and names that must not
// leave the extracted directory.
#include "texture/adt_baker.h"
#include "texture/albedo_bake.h"

#include "writers/blp_writer.h"
#include "support/writer_names.h"
#include "support/engine_values.h"
#include "texture/bake_test_util.h"

#include <gtest/gtest.h>
#include <host/host.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace godot;
using namespace ironquay;
using ironquay::testing::kFill;
using ironquay::testing::Rgb;
using ironquay::testing::gstr;
namespace fs = std::filesystem;

namespace {

// A tile of one chunk at (0, 0) with a single layer using the one texture name.
Dictionary one_layer_tile(const String &name) {
    // texture_id is an index into textures, so 0 picks the single entry. These few keys are enough
    // for a bake; alpha maps and layer flags can be absent.
    PackedStringArray textures;
    textures.push_back(name);
    Dictionary layer;
    layer["texture_id"] = int64_t(0);
    Array layers;
    layers.push_back(layer);
    Dictionary chunk;
    chunk["index_x"] = int64_t(0);
    chunk["index_y"] = int64_t(0);
    chunk["layers"] = layers;
    Array chunks;
    chunks.push_back(chunk);
    Dictionary tile;
    tile["textures"] = textures;
    tile["chunks"] = chunks;
    return tile;
}

// The colour of the first chunk's top-left pixel after baking the one-layer tile through the engine
// class, which reports what the bake returns.
Rgb bake_corner(const String &name, const Dictionary &cache, const String &dir) {
    // cache is a const reference, but copies of a Godot Dictionary share their contents, so what
    // the bake stores in it is visible to the calling test.
    Ref<ADTBaker> baker;
    baker.instantiate();
    const Ref<Image> image = baker->bake_tile_albedo(one_layer_tile(name), cache, dir, 0);
    // No byte can be -1, so a bake without an image cannot be mistaken for a colour.
    if (image.is_null()) return {-1, -1, -1};
    const PackedByteArray data = image->get_data();
    return {data[0], data[1], data[2]};
}

// The whole log expected after one unreadable file: a single error with the joined path, as the
// caller spells it.
std::vector<host::Message> cannot_read(const std::string &path) {
    return {{"error", "BLPLoader: cannot read " + path}};
}

// Gives each test a directory tree of its own. The bake is pointed at base, one level below root,
// so a test can also place a file in root, outside the directory it may read from.
class ADTBakerCacheTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        host::clear_messages();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::path(::testing::TempDir()) / (std::string("adt_baker_") + info->name());
        // Removes what an interrupted run may have left; an old file could make a texture readable
        // that a test expects to be missing.
        fs::remove_all(root);
        fs::create_directories(root / "base");
    }
    void TearDown() override { fs::remove_all(root); }

    std::string base() const { return (root / "base").string(); }

    // One colour throughout means the baked pixel does not depend on where the texture is sampled.
    // ASSERT_TRUE returns from this helper only, so the calling test goes on after a failed write.
    void write_solid(const fs::path &path, uint8_t r, uint8_t g, uint8_t b) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(ironquay::testing::write_blp_file(path.string(), ironquay::testing::make_blp_solid(2, 2, r, g, b)));
    }
};

TEST(TexturePathTest, BackslashesAndTrailingSeparators) {
    // Needs no files, as only strings are joined. Backslashes in the name become slashes, letter
    // case is kept, and a slash goes between the two parts unless the directory already ends in a
    // slash or a backslash.
    struct Case {
        const char *dir, *name, *path;
    } cases[] = {
        {"dir", "Folder\\File.blp", "dir/Folder/File.blp"},
        {"dir/", "Folder\\File.blp", "dir/Folder/File.blp"},
        // The directory is the script's own path and is kept as given; a Windows host reads the backslash
        // as the separator it is.
        {"dir\\", "Folder\\File.blp", "dir\\Folder/File.blp"},
        {"/abs/dir", "a\\b\\C.BLP", "/abs/dir/a/b/C.BLP"},
        {"dir", "plain.blp", "dir/plain.blp"},
    };
    for (const Case &c : cases) EXPECT_TRUE(texture_path(c.dir, c.name) == String(c.path)) << c.dir << " + " << c.name;
}

TEST_F(ADTBakerCacheTest, ReadsFromDiskOnceAndCachesUnderTheStoredName) {
    write_solid(root / "base" / "Folder" / "File.blp", 10, 20, 30);
    // Both spellings of the directory must give the same result. The cache is new for each, so the
    // second one reads from disk as well.
    for (const std::string &dir : {base(), base() + "/"}) {
        SCOPED_TRACE(dir);
        Dictionary cache;
        EXPECT_EQ(bake_corner("Folder\\File.blp", cache, gstr(dir)), (Rgb{10, 20, 30}));
        ASSERT_EQ(cache.size(), 1);
        ASSERT_TRUE(cache.has("Folder\\File.blp")); // the key keeps the backslash
        const Ref<Image> cached = cache.get("Folder\\File.blp", Variant());
        ASSERT_TRUE(cached.is_valid());
        EXPECT_EQ(cached->get_format(), Image::FORMAT_RGBA8);

        // Once cached, the file is not needed again.
        fs::rename(root / "base" / "Folder", root / "moved");
        EXPECT_EQ(bake_corner("Folder\\File.blp", cache, gstr(dir)), (Rgb{10, 20, 30}));
        // Put back because the next spelling starts with an empty cache and has to read the file
        // again.
        fs::rename(root / "moved", root / "base" / "Folder");
    }
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, MissingFileIsReportedOnceAndCachedAsNull) {
    Dictionary cache;
    EXPECT_EQ(bake_corner("Missing\\Gone.blp", cache, gstr(base())), kFill);
    EXPECT_EQ(host::take_messages(), cannot_read(base() + "/Missing/Gone.blp"));
    ASSERT_TRUE(cache.has("Missing\\Gone.blp"));
    // The default of 1 tells a stored null from an absent key, which would return the 1.
    EXPECT_TRUE(cache.get("Missing\\Gone.blp", 1) == Variant());

    // Even once the file appears, the cached null stands.
    write_solid(root / "base" / "Missing" / "Gone.blp", 1, 2, 3);
    // The null marks the name as already tried: the layer falls back to kFill again, and neither a
    // read nor a second error follows.
    EXPECT_EQ(bake_corner("Missing\\Gone.blp", cache, gstr(base())), kFill);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, TheBakeReturnsReadErrorsInChunkOrderAndReportsNothing) {
    // Texture 0 is B, texture 1 is A; the first chunk names A.
    PackedStringArray textures;
    textures.push_back("Missing\\B.blp");
    textures.push_back("Missing\\A.blp");
    Array chunks;
    // Ids 1 then 0 set the chunk order against the order of the names, so A before B in the errors
    // cannot come from walking textures.
    for (int64_t id : {1, 0}) {
        Dictionary layer;
        layer["texture_id"] = id;
        Array layers;
        layers.push_back(layer);
        Dictionary chunk;
        // The size before the push, so the chunks land at index_x 0 and 1.
        chunk["index_x"] = chunks.size();
        chunk["index_y"] = int64_t(0);
        chunk["layers"] = layers;
        chunks.push_back(chunk);
    }
    Dictionary tile;
    tile["textures"] = textures;
    tile["chunks"] = chunks;
    Dictionary cache;
    Messages messages;
    // The free function hands its errors back in messages, while the class used by bake_corner
    // passes them on to the host. Missing textures do not fail the bake, so the image is still
    // valid.
    const Ref<Image> image = ironquay::bake_tile_albedo(tile, cache, gstr(base()), 0, messages);
    ASSERT_TRUE(image.is_valid());
    EXPECT_TRUE(host::messages().empty());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].channel, Channel::error);
    EXPECT_EQ(messages[0].text, "BLPLoader: cannot read " + base() + "/Missing/A.blp");
    EXPECT_EQ(messages[1].channel, Channel::error);
    EXPECT_EQ(messages[1].text, "BLPLoader: cannot read " + base() + "/Missing/B.blp");
}

TEST_F(ADTBakerCacheTest, UndecodableFileIsCachedAsNullWithoutMessage) {
    fs::create_directories(root / "base");
    // This file can be read but not decoded. The cache gets the same null as for a missing file,
    // but no error is reported, since that message is about reading.
    ASSERT_TRUE(ironquay::testing::write_blp_file((root / "base" / "junk.blp").string(), {'n', 'o', 't', ' ', 'b', 'l', 'p'}));
    Dictionary cache;
    EXPECT_EQ(bake_corner("junk.blp", cache, gstr(base())), kFill);
    EXPECT_TRUE(cache.has("junk.blp"));
    EXPECT_TRUE(cache.get("junk.blp", 1) == Variant());
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, CachedImageOfAnotherFormatIsUsedThroughAConvertedCopy) {
    write_solid(root / "base" / "t.blp", 1, 2, 3); // would show if the file were read
    const std::vector<uint8_t> rgb = {200, 100, 50};
    PackedByteArray bytes;
    bytes.resize(3);
    std::memcpy(bytes.ptrw(), rgb.data(), 3);
    const Ref<Image> original = Image::create_from_data(1, 1, false, Image::FORMAT_RGB8, bytes);
    Dictionary cache;
    cache["t.blp"] = original;
    EXPECT_EQ(bake_corner("t.blp", cache, gstr(base())), (Rgb{200, 100, 50}));
    // Image::convert works in place, so converting the cached object itself would alter the
    // script's image. Format, bytes and identity are checked to show that the entry was left as it
    // was.
    EXPECT_EQ(original->get_format(), Image::FORMAT_RGB8);
    EXPECT_TRUE(original->get_data() == bytes);
    const Ref<Image> still = cache.get("t.blp", Variant());
    EXPECT_TRUE(still == original);
    EXPECT_EQ(cache.size(), 1);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, CachedNullOrNonImageMakesTheLayerInvalidWithoutReading) {
    write_solid(root / "base" / "t.blp", 1, 2, 3);
    Dictionary not_an_image;
    not_an_image["a"] = 1;
    // The presence of the key decides, not its value: a null, a string, a number, a Dictionary and
    // a null image reference are all taken as a cache hit. The file on disk is readable, so
    // falling back to it would show (1, 2, 3) instead of kFill.
    const Variant values[] = {Variant(), Variant("t.blp"), Variant(int64_t(5)), Variant(not_an_image),
                              Variant(Ref<Image>())};
    for (const Variant &value : values) {
        SCOPED_TRACE(Variant::get_type_name(value.get_type()).utf8().get_data());
        Dictionary cache;
        cache["t.blp"] = value;
        EXPECT_EQ(bake_corner("t.blp", cache, gstr(base())), kFill);
        EXPECT_TRUE(cache.get("t.blp", Variant()) == value); // never replaced
        EXPECT_EQ(cache.size(), 1);
    }
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, CachedEmptyImageIsInvalid) {
    Dictionary cache;
    Ref<Image> empty;
    // This makes an Image object without size or pixels. The reference is valid, so a null check
    // alone would let it through to the sampling.
    empty.instantiate();
    cache["t.blp"] = empty;
    EXPECT_EQ(bake_corner("t.blp", cache, gstr(base())), kFill);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, EmptyNameIsNeitherReadNorCached) {
    Dictionary cache;
    EXPECT_EQ(bake_corner("", cache, gstr(base())), kFill);
    // Unlike a missing or undecodable file, an empty name leaves no null behind in the cache.
    EXPECT_TRUE(cache.is_empty());
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, NamesLeavingTheDirectoryAreNotReadAndCachedAsNull) {
    // Each of these would reach a real, decodable file if it were read.
    write_solid(root / "outside.blp", 9, 9, 9);
    const std::string absolute = (root / "outside.blp").string();
    // The third name goes down into sub and then up twice, from base/sub to root, so a check of
    // how the name begins would not catch it.
    const std::string names[] = {"..\\outside.blp", "../outside.blp", "sub\\..\\..\\outside.blp", absolute};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Dictionary cache;
        EXPECT_EQ(bake_corner(gstr(name), cache, gstr(base())), kFill);
        ASSERT_TRUE(cache.has(gstr(name)));
        EXPECT_TRUE(cache.get(gstr(name), 1) == Variant());
    }
    // A failed read would have logged an error and a successful one would have given (9, 9, 9), so
    // a null with an empty log shows that the name was turned down before any read.
    EXPECT_TRUE(host::messages().empty());
}

} // namespace
