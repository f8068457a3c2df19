// Where the bake gets its textures: path building, the script's image cache, and names that must not
// leave the extracted directory.
#include "texture/adt_baker.h"
#include "texture/albedo_bake.h"

#include "archive/archive_set.h"
#include "common/path_rules.h"
#include "writers/blp_writer.h"
#include "writers/mpq_maker.h"
#include "support/writer_names.h"
#include "support/engine_values.h"
#include "texture/bake_test_util.h"

#include <gtest/gtest.h>
#include <host/host.hpp>

#include <algorithm>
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
    PackedStringArray textures;
    textures.push_back(name);
    // The layer names its texture by index into the list above and brings no alpha map, so the
    // baked pixel shows that texture alone or the fill.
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
    Ref<ADTBaker> baker;
    baker.instantiate();
    // A Dictionary is a shared handle, so entries the bake adds show up in the caller's cache even
    // though it is passed as const.
    const Ref<Image> image = baker->bake_tile_albedo(one_layer_tile(name), cache, dir, 0);
    // No colour byte can be negative, so a failed bake never matches an expected colour.
    if (image.is_null()) return {-1, -1, -1};
    const PackedByteArray data = image->get_data();
    return {data[0], data[1], data[2]};
}

// Gives the complete expected list, so comparing against it also proves that nothing else was
// reported.
std::vector<host::Message> cannot_read(const std::string &path) {
    return {{"error", "BLPLoader: cannot read " + path}};
}

// Gives each test its own directory tree. Textures belong under root/base, the directory handed to
// the bake; root itself has room for files that lie outside it.
class ADTBakerCacheTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        host::clear_messages();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name keeps tests from sharing files.
        root = fs::path(::testing::TempDir()) / (std::string("adt_baker_") + info->name());
        // A run that was cut short may have left files behind, and a stale texture could make a
        // missing-file test pass or fail wrongly.
        fs::remove_all(root);
        fs::create_directories(root / "base");
    }
    void TearDown() override { fs::remove_all(root); }

    // Has no trailing separator; tests that want one add it.
    std::string base() const { return (root / "base").string(); }

    // Makes missing folders as well. A failed assertion here returns from this helper only and the
    // calling test carries on, though it is marked as failed.
    void write_solid(const fs::path &path, uint8_t r, uint8_t g, uint8_t b) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(ironquay::testing::write_blp_file(path.string(), ironquay::testing::make_blp_solid(2, 2, r, g, b)));
    }
};

// Backslashes in the name become slashes, its letter case stays, and a separator is added only
// where the directory does not already end in one.
TEST(TexturePathTest, BackslashesAndTrailingSeparators) {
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
    // Streams both inputs on failure because EXPECT_TRUE alone would not tell which row broke.
    for (const Case &c : cases) EXPECT_TRUE(texture_path(c.dir, c.name) == String(c.path)) << c.dir << " + " << c.name;
}

TEST_F(ADTBakerCacheTest, ReadsFromDiskOnceAndCachesUnderTheStoredName) {
    write_solid(root / "base" / "Folder" / "File.blp", 10, 20, 30);
    for (const std::string &dir : {base(), base() + "/"}) {
        SCOPED_TRACE(dir);
        // A new cache for each spelling of the directory; with a shared one the second round would
        // never touch the disk.
        Dictionary cache;
        EXPECT_EQ(bake_corner("Folder\\File.blp", cache, gstr(dir)), (Rgb{10, 20, 30}));
        ASSERT_EQ(cache.size(), 1);
        ASSERT_TRUE(cache.has("Folder\\File.blp")); // the key keeps the backslash
        const Ref<Image> cached = cache.get("Folder\\File.blp", Variant());
        ASSERT_TRUE(cached.is_valid());
        // The image is stored in the format the bake works in, so a later bake can use it without
        // converting.
        EXPECT_EQ(cached->get_format(), Image::FORMAT_RGBA8);

        // Once cached, the file is not needed again.
        fs::rename(root / "base" / "Folder", root / "moved");
        // The folder has been moved away, so the right colour can only come from the cache.
        EXPECT_EQ(bake_corner("Folder\\File.blp", cache, gstr(dir)), (Rgb{10, 20, 30}));
        // Put back for the next round, which has to read the file again.
        fs::rename(root / "moved", root / "base" / "Folder");
    }
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, MissingFileIsReportedOnceAndCachedAsNull) {
    Dictionary cache;
    EXPECT_EQ(bake_corner("Missing\\Gone.blp", cache, gstr(base())), kFill);
    // Taking the message empties the list, so the check at the end of the test sees only what the
    // second bake reports.
    EXPECT_EQ(host::take_messages(), cannot_read(base() + "/Missing/Gone.blp"));
    ASSERT_TRUE(cache.has("Missing\\Gone.blp"));
    // The default of 1 tells a stored null from a missing key: a missing key would return 1.
    EXPECT_TRUE(cache.get("Missing\\Gone.blp", 1) == Variant());

    // Even once the file appears, the cached null stands.
    write_solid(root / "base" / "Missing" / "Gone.blp", 1, 2, 3);
    EXPECT_EQ(bake_corner("Missing\\Gone.blp", cache, gstr(base())), kFill);
    EXPECT_TRUE(host::messages().empty());
}

// Calls the free function rather than the engine class, to show that read errors come back in the
// messages argument and that the host hears nothing from the bake itself.
TEST_F(ADTBakerCacheTest, TheBakeReturnsReadErrorsInChunkOrderAndReportsNothing) {
    // Texture 0 is B, texture 1 is A; the first chunk names A.
    PackedStringArray textures;
    textures.push_back("Missing\\B.blp");
    textures.push_back("Missing\\A.blp");
    Array chunks;
    // The first chunk uses texture 1 and the second texture 0, so errors in chunk order are A then
    // B, while errors in texture-list order would be B then A.
    for (int64_t id : {1, 0}) {
        Dictionary layer;
        layer["texture_id"] = id;
        Array layers;
        layers.push_back(layer);
        Dictionary chunk;
        // The array grows with each round, so the chunks sit at x = 0 and x = 1.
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
    const Ref<Image> image = ironquay::bake_tile_albedo(tile, cache, gstr(base()), 0, messages);
    // Unreadable textures do not fail the bake; the tile image is still made.
    ASSERT_TRUE(image.is_valid());
    EXPECT_TRUE(host::messages().empty());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].channel, Channel::error);
    EXPECT_EQ(messages[0].text, "BLPLoader: cannot read " + base() + "/Missing/A.blp");
    EXPECT_EQ(messages[1].channel, Channel::error);
    EXPECT_EQ(messages[1].text, "BLPLoader: cannot read " + base() + "/Missing/B.blp");
}

// The tile names its textures the client's way, which ignores letter case; the archives spell the folders
// several ways and extraction keeps one spelling of each. The bake must not tell the two apart.
TEST_F(ADTBakerCacheTest, TextureNamesInAnotherCaseThanTheExtractedFilesBakeAsTheExactOnes) {
    // A 4x4 RGBA picture whose bytes depend on the seed: the first byte is 37, 74 or 111 for seeds
    // 1, 2 and 3. As the three textures differ, mixing them up would change the baked pixels.
    auto pattern = [](uint8_t seed) {
        std::vector<uint8_t> rgba(4 * 4 * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(seed * 37 + i * 11);
        return ironquay::testing::make_blp_uncompressed(4, 4, rgba);
    };
    auto stored = [&](const std::string &name, uint8_t seed) {
        ironquay::testing::MpqFile file{name, pattern(seed)};
        return file;
    };
    std::string why;
    ASSERT_TRUE(ironquay::testing::write_mpq((root / "base.mpq").string(),
                                             {stored("Tileset\\Coast\\Grass.blp", 1),
                                              stored("Tileset\\Coast\\Rock\\Cliff.blp", 2)},
                                             1, &why)) << why;
    // The same folders in capitals, so extraction has to settle on one spelling for files that
    // come from both archives.
    ASSERT_TRUE(ironquay::testing::write_mpq((root / "patch.mpq").string(),
                                             {stored("TILESET\\COAST\\SAND.BLP", 3)}, 1, &why)) << why;
    ArchiveSet archives;
    Messages messages;
    ASSERT_TRUE(archives.open_archive((root / "base.mpq").string(), 1, messages));
    ASSERT_TRUE(archives.open_archive((root / "patch.mpq").string(), 2, messages));
    const std::string extracted = (root / "extracted").string();
    // The count makes sure that no file was skipped or merged with another because of its
    // spelling.
    ASSERT_EQ(archives.extract_files("*.blp", extracted, messages).written, 3);

    // The names as extraction spelled them on disk, in the tile's order.
    std::vector<std::string> exact;
    for (const auto &entry : fs::recursive_directory_iterator(extracted)) {
        if (!entry.is_regular_file()) continue;
        // The path relative to the extraction directory, with backslashes put back, is the form in
        // which a tile stores its names.
        std::string name = fs::relative(entry.path(), extracted).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        exact.push_back(name);
    }
    // The directory walk has no fixed order, yet index i here must mean the same texture as index
    // i in the list below: Grass, Cliff, Sand.
    std::sort(exact.begin(), exact.end(), [](const std::string &a, const std::string &b) {
        return archive_lookup_key(a) < archive_lookup_key(b);
    });
    ASSERT_EQ(exact.size(), 3u);
    // Each name differs in case from the one stored in its archive, so on a case-sensitive file
    // system opening it as written is not enough.
    const std::vector<std::string> as_the_tile_names{"TileSet\\Coast\\Grass.BLP", "tileset\\coast\\ROCK\\cliff.blp",
                                                     "Tileset\\Coast\\Sand.blp"};

    // Builds the same three-chunk tile for either list of names, so the two bakes differ in
    // nothing but the spelling.
    auto tile_naming = [](const std::vector<std::string> &names) {
        PackedStringArray textures;
        for (const std::string &name : names) textures.push_back(gstr(name));
        Array chunks;
        for (int64_t k = 0; k < 3; ++k) {
            Array layers;
            for (int64_t id = 0; id < 3; ++id) {
                Dictionary layer;
                // Rotates the textures through the layers: 0, 1, 2 in the first chunk, then 1, 2,
                // 0, then 2, 0, 1. Each texture is the bottom layer once and is blended over
                // others twice.
                layer["texture_id"] = (id + k) % 3;
                layers.push_back(layer);
            }
            Array alpha_maps;
            // Two maps serve three layers, because the bottom layer needs none.
            for (int m = 0; m < 2; ++m) {
                PackedByteArray map;
                map.resize(4096);
                // The 4096 values of a map are 64 by 64 weights. They climb by 3 or 4 a step and
                // wrap at 256, so the blend varies across the chunk; for k = 1, m = 0 and i = 10
                // the weight is 80.
                for (int64_t i = 0; i < 4096; ++i) map.set(i, static_cast<uint8_t>((i * (m + 3) + k * 50) & 0xFF));
                alpha_maps.push_back(map);
            }
            Dictionary chunk;
            chunk["index_x"] = k;
            chunk["index_y"] = k * 5;
            chunk["layers"] = layers;
            chunk["alpha_maps"] = alpha_maps;
            chunks.push_back(chunk);
        }
        Dictionary tile;
        tile["textures"] = textures;
        tile["chunks"] = chunks;
        return tile;
    };
    // Drops anything the archive steps added, so the check after the two bakes concerns only the
    // bakes.
    messages.clear();
    // Each bake gets a new, empty cache and must find its files on disk by name.
    const Ref<Image> by_exact = bake_tile_albedo(tile_naming(exact), Dictionary(), gstr(extracted), 256, messages);
    const Ref<Image> by_client = bake_tile_albedo(tile_naming(as_the_tile_names), Dictionary(), gstr(extracted), 256,
                                                  messages);
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(by_exact.is_valid() && by_client.is_valid());
    const PackedByteArray exact_pixels = by_exact->get_data(), client_pixels = by_client->get_data();
    ASSERT_EQ(exact_pixels.size(), client_pixels.size());
    EXPECT_EQ(std::memcmp(exact_pixels.ptr(), client_pixels.ptr(), static_cast<size_t>(exact_pixels.size())), 0);
    // Painted from the textures, not left as the fill.
    EXPECT_FALSE((Rgb{exact_pixels[0], exact_pixels[1], exact_pixels[2]}) == kFill);
}

TEST_F(ADTBakerCacheTest, UndecodableFileIsCachedAsNullWithoutMessage) {
    fs::create_directories(root / "base");
    // The file exists and can be read, but its seven bytes are no BLP picture. Only a failed read
    // is reported; a failed decode is silent, and both leave a null in the cache.
    ASSERT_TRUE(ironquay::testing::write_blp_file((root / "base" / "junk.blp").string(), {'n', 'o', 't', ' ', 'b', 'l', 'p'}));
    Dictionary cache;
    EXPECT_EQ(bake_corner("junk.blp", cache, gstr(base())), kFill);
    EXPECT_TRUE(cache.has("junk.blp"));
    EXPECT_TRUE(cache.get("junk.blp", 1) == Variant());
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, CachedImageOfAnotherFormatIsUsedThroughAConvertedCopy) {
    write_solid(root / "base" / "t.blp", 1, 2, 3); // would show if the file were read
    // A colour other than the file's, so the pixel shows which of the two was used.
    const std::vector<uint8_t> rgb = {200, 100, 50};
    PackedByteArray bytes;
    bytes.resize(3);
    std::memcpy(bytes.ptrw(), rgb.data(), 3);
    const Ref<Image> original = Image::create_from_data(1, 1, false, Image::FORMAT_RGB8, bytes);
    Dictionary cache;
    cache["t.blp"] = original;
    EXPECT_EQ(bake_corner("t.blp", cache, gstr(base())), (Rgb{200, 100, 50}));
    // The script still owns this image, so converting it in place would change its format and
    // bytes under the script.
    EXPECT_EQ(original->get_format(), Image::FORMAT_RGB8);
    EXPECT_TRUE(original->get_data() == bytes);
    const Ref<Image> still = cache.get("t.blp", Variant());
    // The cache must go on holding the very same object, not the converted copy.
    EXPECT_TRUE(still == original);
    EXPECT_EQ(cache.size(), 1);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, CachedNullOrNonImageMakesTheLayerInvalidWithoutReading) {
    // A good file with the same name exists, so getting the fill colour proves that the bake did
    // not fall back to the disk.
    write_solid(root / "base" / "t.blp", 1, 2, 3);
    Dictionary not_an_image;
    not_an_image["a"] = 1;
    // What a script might leave in the cache: nothing, values of the wrong type, and a reference
    // to no image.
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
    // Creates an Image object without any pixels. It passes as an image by type, so the bake has
    // to check for content too.
    empty.instantiate();
    cache["t.blp"] = empty;
    EXPECT_EQ(bake_corner("t.blp", cache, gstr(base())), kFill);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, EmptyNameIsNeitherReadNorCached) {
    Dictionary cache;
    EXPECT_EQ(bake_corner("", cache, gstr(base())), kFill);
    // Unlike a missing file, this leaves no entry behind, not even a null.
    EXPECT_TRUE(cache.is_empty());
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(ADTBakerCacheTest, NamesLeavingTheDirectoryAreNotReadAndCachedAsNull) {
    // Each of these would reach a real, decodable file if it were read.
    write_solid(root / "outside.blp", 9, 9, 9);
    const std::string absolute = (root / "outside.blp").string();
    // Two direct steps up with either separator, one that first goes down into a folder and then
    // climbs out past the start, and a full path that ignores the directory.
    const std::string names[] = {"..\\outside.blp", "../outside.blp", "sub\\..\\..\\outside.blp", absolute};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Dictionary cache;
        EXPECT_EQ(bake_corner(gstr(name), cache, gstr(base())), kFill);
        // The refusal is stored like a failed read, but without the message a missing file gives.
        ASSERT_TRUE(cache.has(gstr(name)));
        EXPECT_TRUE(cache.get(gstr(name), 1) == Variant());
    }
    EXPECT_TRUE(host::messages().empty());
}

} // namespace
