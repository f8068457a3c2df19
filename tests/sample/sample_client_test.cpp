// The sample client read back through the library's classes, as a script would: every archive opens with
// its priority, every file reads back (the patch's copy winning), and each kind of file loads with the
// shape it was built with.
#include "cli/extension.h"
#include "sample/sample_client.h"

#include <godot_cpp/classes/image.hpp>
#include <host/host.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using namespace godot;
namespace fs = std::filesystem;

namespace {

using ironquay::sample::SampleClient;
using ironquay::sample::SampleFile;

// Both directions go through UTF-8, so names with non-ASCII characters survive the round trip.
String str(const std::string &s) { return String::utf8(s.c_str()); }
std::string std_str(const String &s) { return s.utf8().get_data(); }

// Methods are called by name through the host, as a script would. A failed call is recorded but
// does not stop the test; the caller carries on with the value the result holds, so the shape
// checks that follow may fail as well.
Variant call(const Ref<RefCounted> &instance, const char *method, const std::vector<Variant> &args = {}) {
    host::CallResult result = host::call_method(instance.ptr(), method, args);
    EXPECT_TRUE(result.ok) << method << ": " << result.error;
    return result.value;
}

// A value as the type it holds (copy-initialised, the one unambiguous conversion from a Variant).
template <typename T> T as(const Variant &v) { return v; }

// Archive names separate folders with backslashes; this turns them into paths that can be joined
// to a folder on disk.
std::string slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Copying avoids an unaligned read. The value comes out in the machine's byte order, and the
// caller must make sure four bytes exist at the offset.
uint32_t u32_at(const std::vector<uint8_t> &bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

// The client is written to disk once and shared by the suite's tests, which only read it; each
// test gets its own archive manager, so opened archives and messages do not carry over.
class SampleClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ironquay::cli::ensure_extension_loaded();
        dir_ = fs::path(::testing::TempDir()) / "ironquay_sample_client";
        // A folder left by an earlier run could hold old archives or extracted files, so it is
        // removed before writing.
        fs::remove_all(dir_);
        std::string error;
        auto written = ironquay::sample::write_sample_client(dir_.string(), &error);
        // A fatal assertion returns from this function only, leaving client_ null; the first
        // assertion of SetUp catches that before a test dereferences it.
        ASSERT_TRUE(written.has_value()) << error;
        client_ = new SampleClient(std::move(*written));
    }
    static void TearDownTestSuite() {
        delete client_;
        client_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(client_, nullptr);
        mpq_ = host::instantiate("MPQManager");
        // Opening through the fixture is checked too: fewer than three archives fails here and not
        // as a puzzling missing file later.
        ASSERT_EQ(int64_t(call(mpq_, "open_client", {str(dir_.string()), str(client_->locale)})), 3);
        // Opening prints a message; dropping it lets a test assert that its own calls printed
        // nothing.
        host::clear_messages();
    }

    PackedByteArray read(const std::string &name) { return call(mpq_, "read_file", {str(name)}); }

    // Extracts the files matching a mask into a fresh folder and returns it.
    fs::path extract(const std::string &mask, const std::string &folder) {
        const fs::path out = dir_ / folder;
        // Without this, a file from an earlier extraction could hide one that the current mask
        // fails to produce.
        fs::remove_all(out);
        EXPECT_GT(int64_t(call(mpq_, "extract_files", {str(mask), str(out.string())})), 0);
        host::clear_messages();
        return out;
    }

    // An empty array is handled apart so that no arithmetic is done on a pointer that may be null.
    static std::vector<uint8_t> bytes_of(const PackedByteArray &a) {
        return a.is_empty() ? std::vector<uint8_t>{} : std::vector<uint8_t>(a.ptr(), a.ptr() + a.size());
    }

    static fs::path dir_;
    static SampleClient *client_;
    Ref<RefCounted> mpq_;
};

fs::path SampleClientTest::dir_;
SampleClient *SampleClientTest::client_ = nullptr;

TEST_F(SampleClientTest, OpensAsAClientAndEveryFileReadsBackWithThePatchOnTop) {
    Ref<RefCounted> mpq = host::instantiate("MPQManager");
    // A second manager is opened here because SetUp has already cleared the messages of its own,
    // and the opening message is part of what is checked.
    EXPECT_EQ(int64_t(call(mpq, "open_client", {str(dir_.string()), str("enUS")})), 3);
    const std::vector<host::Message> opened{{"print", "MPQManager: opened 3 archives from " + dir_.string()}};
    // Taking the messages also empties the list, so the emptiness check further down covers only
    // the calls made after this point.
    EXPECT_EQ(host::take_messages(), opened);

    const Array info = call(mpq, "get_archive_info");
    ASSERT_EQ(info.size(), 3);
    for (int64_t i = 0; i < 3; ++i) {
        // The manager reports archives in the reverse of the sample's order: entry 0 is compared
        // with archives[2] and entry 2 with archives[0].
        const auto &archive = client_->archives[size_t(2 - i)];
        const Dictionary entry = info[i];
        EXPECT_EQ(std_str(entry.get("path", "")), archive.path);
        EXPECT_EQ(int64_t(entry.get("priority", 0)), archive.priority);
    }

    // Every stored name is listed once, and reads back as the highest-priority archive's copy.
    std::set<std::string> names;
    for (const auto &archive : client_->archives) {
        for (const SampleFile &f : archive.files) names.insert(f.name);
    }
    const PackedStringArray listed = call(mpq, "list_files", {str("*")});
    std::set<std::string> listed_names;
    for (int64_t i = 0; i < listed.size(); ++i) {
        const std::string name = std_str(listed[i]);
        // These two are bookkeeping files of the MPQ format itself and not among the files the
        // sample lists, so they are left out of the comparison.
        if (name != "(listfile)" && name != "(attributes)") listed_names.insert(name);
    }
    EXPECT_EQ(listed_names, names);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bytes_of(call(mpq, "read_file", {str(name)})), client_->find(name)->bytes);
    }
    EXPECT_TRUE(host::messages().empty());

    // The patched file differs between the two archives, and the patch's copy is the one read.
    const SampleFile *base = nullptr;
    for (const SampleFile &f : client_->archives.front().files) {
        if (f.name == client_->patched) base = &f;
    }
    ASSERT_NE(base, nullptr);
    const SampleFile *patch = client_->find(client_->patched);
    EXPECT_NE(base->bytes, patch->bytes);
    // Pointers are compared, not bytes: the lookup must return the very entry that comes first in
    // the second archive, which shows that the patch's copy hides the one in the first.
    EXPECT_EQ(patch, &client_->archives[1].files.front());
}

TEST_F(SampleClientTest, MapsListTheirTilesAndTheTowerMapItsGlobalObject) {
    Ref<RefCounted> wdt = host::instantiate("WDTLoader");
    const Dictionary coast = call(wdt, "load_wdt_from_bytes", {read(client_->map)});
    const Array tiles = coast.get("tiles", Array());
    ASSERT_EQ(size_t(tiles.size()), client_->tiles.size());
    // Drops the four characters of the extension, so that a tile at x 31, y 40 gives the stem
    // followed by "_31_40.adt".
    const std::string stem = client_->map.substr(0, client_->map.size() - 4);
    for (int64_t i = 0; i < tiles.size(); ++i) {
        const Dictionary tile = tiles[i];
        // The order of the tiles is checked along with their coordinates. A missing key falls back
        // to -1, which yields a name that no tile has.
        EXPECT_EQ(stem + "_" + std::to_string(int64_t(tile.get("x", -1))) + "_" +
                      std::to_string(int64_t(tile.get("y", -1))) + ".adt",
                  client_->tiles[size_t(i)]);
    }
    // The fallback is the opposite of the expected value, so a missing key fails instead of
    // passing unnoticed; the tower's check below uses false for the same reason.
    EXPECT_FALSE(bool(coast.get("has_global_wmo", true)));

    const Dictionary tower = call(wdt, "load_wdt_from_bytes", {read(client_->tower_map)});
    EXPECT_TRUE(bool(tower.get("has_global_wmo", false)));
    EXPECT_EQ(std_str(tower.get("global_wmo_name", "")), client_->world_object);
    EXPECT_TRUE(as<Dictionary>(tower.get("global_wmo_placement", Dictionary())).has("pos"));
    EXPECT_TRUE(as<Array>(tower.get("tiles", Array())).is_empty());
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(SampleClientTest, TilesHoldFullChunksInEveryAlphaEncodingWithWaterAndPlacements) {
    Ref<RefCounted> adt = host::instantiate("ADTLoader");
    for (const std::string &name : client_->tiles) {
        SCOPED_TRACE(name);
        const Dictionary tile = call(adt, "load_adt_from_bytes", {read(name)});
        const PackedStringArray textures = tile.get("textures", PackedStringArray());
        ASSERT_EQ(textures.size(), 5);
        // The names from the tile are looked up exactly as the loader returned them, which proves
        // that they resolve in the open archives without any conversion.
        for (int64_t i = 0; i < textures.size(); ++i) EXPECT_TRUE(bool(call(mpq_, "has_file", {textures[i]})));
        const PackedStringArray models = tile.get("m2_names", PackedStringArray());
        ASSERT_EQ(models.size(), 1);
        EXPECT_EQ(std_str(models[0]), client_->model);
        EXPECT_GT(as<Array>(tile.get("m2_placements", Array())).size(), 10);

        const Array chunks = tile.get("chunks", Array());
        // A tile is a grid of 16 by 16 chunks stored row by row: chunk 35 must report x 3 (35 %
        // 16) and y 2 (35 / 16).
        ASSERT_EQ(chunks.size(), 256);
        int compressed = 0, four_bit = 0, eight_bit = 0, blended = 0, wet = 0;
        for (int64_t j = 0; j < chunks.size(); ++j) {
            const Dictionary chunk = chunks[j];
            ASSERT_EQ(int64_t(chunk.get("index_x", -1)), j % 16);
            ASSERT_EQ(int64_t(chunk.get("index_y", -1)), j / 16);
            // A chunk's 145 height points are an outer grid of 9 by 9 and an inner one of 8 by 8:
            // 81 + 64. The normals match them one to one.
            ASSERT_EQ(as<PackedFloat32Array>(chunk.get("heights", PackedFloat32Array())).size(), 145);
            ASSERT_EQ(as<PackedVector3Array>(chunk.get("normals", PackedVector3Array())).size(), 145);
            const Array layers = chunk.get("layers", Array());
            const Array maps = chunk.get("alpha_maps", Array());
            ASSERT_GE(layers.size(), 1);
            ASSERT_LE(layers.size(), 4);
            ASSERT_EQ(int64_t(as<Dictionary>(layers[0]).get("texture_id", -1)), 0); // grass underneath
            // The bottom layer covers the whole chunk and needs no alpha map, so map k belongs to
            // layer k + 1, which is why the flags below are read with that shift.
            ASSERT_EQ(maps.size(), layers.size() - 1);
            bool rle = false, all_nibbles = true;
            for (int64_t k = 0; k < maps.size(); ++k) {
                rle |= (int64_t(as<Dictionary>(layers[k + 1]).get("flags", 0)) & 0x200) != 0;
                const PackedByteArray map = maps[k];
                // Whatever the stored encoding, the loader hands back one byte for each cell of a
                // 64 by 64 grid.
                ASSERT_EQ(map.size(), 4096);
                for (int64_t c = 0; c < map.size(); ++c) {
                    // A four-bit value n widens to n * 17, so 0, 7 and 15 become 0, 119 and 255. A
                    // map with a value that is not a multiple of 17 cannot have come from four-bit
                    // data.
                    all_nibbles &= map[c] % 17 == 0;
                    blended += map[c] > 0 && map[c] < 255 ? 1 : 0;
                }
            }
            // Each chunk with alpha maps is counted once. The compressed flag on one layer decides
            // first, since unpacked data may also consist of multiples of 17; a chunk with only
            // its bottom layer is not counted.
            if (!maps.is_empty()) (rle ? compressed : all_nibbles ? four_bit : eight_bit) += 1;
            wet += as<Array>(chunk.get("liquids", Array())).is_empty() ? 0 : 1;
        }
        // The counters start again for each tile, so every tile must contain all three encodings,
        // not just the map as a whole.
        EXPECT_GT(compressed, 0);
        EXPECT_GT(four_bit, 0);
        EXPECT_GT(eight_bit, 0);
        EXPECT_GT(blended, 0); // soft edges between the textures
        EXPECT_GT(wet, 0);
    }
    EXPECT_TRUE(host::messages().empty());
}

// Bytes of mip level `level` of a texture with the given header, as the format lays it out.
uint32_t mip_bytes(uint8_t compression, uint8_t alpha_depth, uint8_t alpha_encoding, uint32_t w, uint32_t h) {
    const uint32_t pixels = w * h;
    switch (compression) {
        case 1:
            // Palette textures take one byte of index per pixel, followed by alpha packed at the
            // given depth and rounded up to whole bytes: a 2 by 1 level with one-bit alpha needs 2
            // + (2 + 7) / 8 = 3 bytes.
            return pixels + (alpha_depth == 8 ? pixels : alpha_depth == 4 ? (pixels + 1) / 2
                                                          : alpha_depth == 1 ? (pixels + 7) / 8 : 0);
        // Block compression works on squares of 4 by 4 pixels, so small levels round up to a whole
        // block: a 1 by 1 level still takes 8 bytes, or 16 in the encodings that store separate
        // alpha. A 2 by 8 level takes two blocks.
        case 2: return ((w + 3) / 4) * ((h + 3) / 4) * (alpha_encoding == 1 || alpha_encoding == 7 ? 16 : 8);
        default: return pixels * 4;
    }
}

// Mean colour of an RGBA8 image, each pixel weighted by its alpha.
std::array<double, 3> mean_colour(const Ref<Image> &image) {
    const PackedByteArray data = image->get_data();
    std::array<double, 3> sum{};
    double weight = 0;
    for (int64_t i = 0; i + 3 < data.size(); i += 4) {
        // Weighting keeps the colour hidden under transparent pixels out of the mean: an opaque
        // pixel with red 200 beside a fully transparent one with red 0 gives (200 * 255 + 0 * 0) /
        // 255 = 200, not 100.
        for (int c = 0; c < 3; ++c) sum[c] += double(data[i + c]) * data[i + 3];
        weight += data[i + 3];
    }
    // A fully transparent image has a weight of 0; dividing by at least 1 gives black instead of
    // NaN.
    for (double &s : sum) s /= std::max(weight, 1.0);
    return sum;
}

TEST_F(SampleClientTest, TexturesCoverEveryEncodingWithWholeMipChains) {
    Ref<RefCounted> blp = host::instantiate("BLPLoader");
    std::set<std::string> encodings;
    int textures = 0;
    for (const auto &archive : client_->archives) {
        for (const SampleFile &f : archive.files) {
            // The length is tested first because subtracting 4 from the size of a shorter name
            // would wrap around.
            if (f.name.size() < 4 || f.name.compare(f.name.size() - 4, 4, ".blp") != 0) continue;
            SCOPED_TRACE(f.name);
            ++textures;
            const std::vector<uint8_t> &bytes = f.bytes;
            const uint8_t compression = bytes[8], depth = bytes[9], encoding = bytes[10];
            // Width and height sit at bytes 12 and 16. The 16 level offsets follow from byte 20
            // and the 16 level sizes from byte 84 (20 + 16 * 4), which the level loop relies on.
            const uint32_t width = u32_at(bytes, 12), height = u32_at(bytes, 16);
            // Builds the labels compared at the end: block compression with encoding 0 gives
            // "dxt1", or "dxt1a" when the alpha depth is not zero, and other textures are named by
            // compression and depth, such as "1/4".
            encodings.insert(compression == 2 ? "dxt" + std::to_string(encoding == 1 ? 3 : encoding == 7 ? 5 : 1) +
                                                    (encoding == 0 && depth ? "a" : "")
                                              : std::to_string(compression) + "/" + std::to_string(depth));
            PackedByteArray packed;
            packed.resize(int64_t(bytes.size()));
            std::memcpy(packed.ptrw(), bytes.data(), bytes.size());
            const Ref<Image> top = call(blp, "load_image_from_bytes", {packed});
            ASSERT_TRUE(top.is_valid());
            EXPECT_EQ(top->get_width(), int32_t(width));
            EXPECT_EQ(top->get_height(), int32_t(height));
            const auto top_colour = mean_colour(top);

            // Every level down to 1 x 1 lies where the header says, with the size its encoding needs,
            // and shrinks the top level's picture: decoded on its own, its mean colour stays close.
            uint32_t w = width, h = height, level = 0;
            // Each side halves on its own and stops at 1, so an 8 by 2 texture goes through 4 by 1
            // and 2 by 1 to 1 by 1, which is level 3.
            for (;; ++level, w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
                // The header has room for 16 levels; past that, the reads below would take sizes
                // for offsets.
                ASSERT_LT(level, 16u);
                const uint32_t offset = u32_at(bytes, 20 + 4 * level), size = u32_at(bytes, 84 + 4 * level);
                ASSERT_EQ(size, mip_bytes(compression, depth, encoding, w, h)) << "level " << level;
                // The sum is made in 64 bits so that a huge offset cannot wrap round and appear to
                // fit.
                ASSERT_LE(uint64_t(offset) + size, bytes.size());
                // The copy keeps the whole file and only rewrites the header, so that this level's
                // dimensions, offset and size stand where the top level's were; the loader then
                // decodes it as the main image. Writing to the copy leaves packed as it was for
                // the next level.
                PackedByteArray alone = packed;
                std::memcpy(alone.ptrw() + 12, &w, 4);
                std::memcpy(alone.ptrw() + 16, &h, 4);
                std::memcpy(alone.ptrw() + 20, &offset, 4);
                std::memcpy(alone.ptrw() + 84, &size, 4);
                const Ref<Image> image = call(blp, "load_image_from_bytes", {alone});
                ASSERT_TRUE(image.is_valid());
                const auto colour = mean_colour(image);
                // The tolerance of 16 out of 255 leaves room for compression and rounding while
                // still failing on a level decoded from the wrong bytes with a clearly different
                // colour.
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], top_colour[c], 16.0) << "level " << level;
                if (w == 1 && h == 1) break;
            }
        }
    }
    // Copies are counted archive by archive, so a name stored in two archives counts twice.
    EXPECT_EQ(textures, 11);
    const std::set<std::string> every{"1/0", "1/1", "1/4", "1/8", "dxt1", "dxt1a", "dxt3", "dxt5", "3/8"};
    EXPECT_EQ(encodings, every);
}

TEST_F(SampleClientTest, TreeLoadsWithItsSkinBonesAndSequences) {
    // Loading goes through real files here because the loader has to find the skin on disk beside
    // the model.
    const fs::path out = extract("World\\SampleCoast\\Doodads\\*", "doodads");
    Ref<RefCounted> m2 = host::instantiate("M2Loader");
    const Dictionary tree = call(m2, "load_m2_animated", {str((out / slashes(client_->model)).string())});
    EXPECT_TRUE(host::messages().empty()); // the skin was found beside the model

    const PackedVector3Array vertices = tree.get("vertices", PackedVector3Array());
    const PackedInt32Array indices = tree.get("indices", PackedInt32Array());
    ASSERT_GT(vertices.size(), 0);
    ASSERT_GT(indices.size(), 0);
    EXPECT_EQ(indices.size() % 3, 0);
    // One index beyond the vertices would make the mesh unusable, so each is checked, and fatally,
    // to avoid a flood of failures.
    for (int64_t i = 0; i < indices.size(); ++i) ASSERT_LT(indices[i], vertices.size());

    const Array batches = tree.get("batches", Array());
    ASSERT_EQ(batches.size(), 3);
    EXPECT_FALSE(as<Dictionary>(batches[0]).has("has_billboard"));
    EXPECT_TRUE(bool(as<Dictionary>(batches[2]).get("has_billboard", false))); // the glow faces the camera
    EXPECT_EQ(as<Array>(tree.get("animated_surfaces", Array())).size(), 3);
    EXPECT_EQ(as<Array>(tree.get("bones", Array())).size(), 3);
    EXPECT_EQ(as<Array>(tree.get("sequences", Array())).size(), 3);
    EXPECT_EQ(int64_t(tree.get("animation_sequence_index", -1)), 0);
    EXPECT_GT(int64_t(tree.get("animation_activity_score", 0)), 0);

    const PackedStringArray textures = tree.get("textures", PackedStringArray());
    ASSERT_EQ(textures.size(), 2);
    for (int64_t i = 0; i < textures.size(); ++i) {
        // The names are joined to the folder without calling slashes, so the loader must return
        // them in a form that works as a path on disk.
        EXPECT_TRUE(fs::is_regular_file(out / std_str(textures[i]))) << std_str(textures[i]);
    }
}

TEST_F(SampleClientTest, TowerLoadsWithItsGroupsFromDiskAndFromBytes) {
    const fs::path out = extract("World\\SampleCoast\\Buildings\\*", "buildings");
    const std::string root_path = (out / slashes(client_->world_object)).string();
    Ref<RefCounted> wmo = host::instantiate("WMOLoader");
    const Dictionary tower = call(wmo, "load_wmo", {str(root_path)});
    const std::vector<host::Message> loaded{{"print", "WMOLoader: loaded 2 groups from " + root_path}};
    // The comparison covers the whole list of messages, so a warning about a group that was not
    // found would fail it as well.
    EXPECT_EQ(host::take_messages(), loaded);

    const PackedStringArray textures = tower.get("textures", PackedStringArray());
    ASSERT_EQ(textures.size(), 3);
    for (int64_t i = 0; i < textures.size(); ++i) EXPECT_TRUE(bool(call(mpq_, "has_file", {textures[i]})));
    const Array materials = tower.get("materials", Array());
    ASSERT_EQ(materials.size(), 3);
    for (int64_t i = 0; i < materials.size(); ++i) {
        // The materials use the textures in order, material i taking texture i.
        EXPECT_EQ(int64_t(as<Dictionary>(materials[i]).get("texture0", -1)), i);
    }
    const Array placements = tower.get("doodad_placements", Array());
    EXPECT_EQ(placements.size(), 3);
    for (int64_t i = 0; i < placements.size(); ++i) {
        EXPECT_EQ(std_str(as<Dictionary>(placements[i]).get("name", "")), client_->model);
    }
    EXPECT_EQ(as<Array>(tower.get("doodad_sets", Array())).size(), 2);

    const Array groups = tower.get("groups", Array());
    ASSERT_EQ(groups.size(), 2);
    for (int64_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(g);
        const Dictionary group = groups[g];
        const PackedVector3Array vertices = group.get("vertices", PackedVector3Array());
        const PackedInt32Array indices = group.get("indices", PackedInt32Array());
        ASSERT_GT(vertices.size(), 0);
        ASSERT_EQ(indices.size() % 3, 0);
        for (int64_t i = 0; i < indices.size(); ++i) ASSERT_LT(indices[i], vertices.size());
        const Array batches = group.get("batches", Array());
        ASSERT_GT(batches.size(), 0);
        int64_t covered = 0;
        for (int64_t b = 0; b < batches.size(); ++b) {
            const Dictionary batch = batches[b];
            // Batches must follow one another without gap or overlap: if the first covers 36
            // indices, the second has to start at 36. The total checked after the loop shows that
            // no triangle is left undrawn.
            EXPECT_EQ(int64_t(batch.get("index_start", -1)), covered);
            covered += int64_t(batch.get("index_count", 0));
            // The fallback of 99 lies beyond the material count, so a batch without a material
            // fails.
            EXPECT_LT(int64_t(batch.get("material_id", 99)), materials.size());
        }
        EXPECT_EQ(covered, indices.size());
        EXPECT_EQ(as<PackedColorArray>(group.get("colors", PackedColorArray())).size(), vertices.size());
    }
    EXPECT_FALSE(as<Dictionary>(groups[0]).has("liquid"));
    const Dictionary liquid = as<Dictionary>(groups[1]).get("liquid", Dictionary());
    EXPECT_EQ(as<PackedFloat32Array>(liquid.get("heights", PackedFloat32Array())).size(), 4); // one tile's corners

    // The same object straight from the archives' bytes.
    const std::string stem = client_->world_object.substr(0, client_->world_object.size() - 4);
    // The group files are passed in the order of their numbers, since the array carries no file
    // names to tell them apart.
    const Dictionary from_bytes = call(wmo, "load_wmo_from_bytes",
                                       {read(client_->world_object), Array::make(read(stem + "_000.wmo"), read(stem + "_001.wmo"))});
    // Dictionaries compare by content, including nested ones, so both ways of loading must agree
    // on each key and value.
    EXPECT_TRUE(from_bytes == tower);
}

// Slots of the engine's surface arrays.
constexpr int kVertexSlot = 0, kIndexSlot = 12;

// Height of a ground mesh at engine (x, z): the triangle under the point, interpolated; NaN off the mesh.
float ground_height(const Array &arrays, float x, float z) {
    const PackedVector3Array v = arrays[kVertexSlot];
    const PackedInt32Array index = arrays[kIndexSlot];
    for (int64_t t = 0; t + 2 < index.size(); t += 3) {
        const Vector3 a = v[index[t]], b = v[index[t + 1]], c = v[index[t + 2]];
        // This is twice the signed area of the triangle seen from above. The weights are divided
        // by it, so its sign cancels and the winding does not matter; zero means that the triangle
        // is edge-on or collapsed and has no height to give.
        const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
        if (d == 0.0f) continue;
        // The weights say how much each corner contributes. With a, b and c at (0, 0), (1, 0) and
        // (0, 1), the point (0.25, 0.25) gives d = 1, wa = 0.5, wb = 0.25 and wc = 0.25.
        const float wa = ((b.z - c.z) * (x - c.x) + (c.x - b.x) * (z - c.z)) / d;
        const float wb = ((c.z - a.z) * (x - c.x) + (a.x - c.x) * (z - c.z)) / d;
        const float wc = 1.0f - wa - wb;
        // The small negative margin accepts points on an edge shared by two triangles, which
        // rounding could otherwise put outside both. The first triangle that matches wins.
        if (wa >= -1e-5f && wb >= -1e-5f && wc >= -1e-5f) return wa * a.y + wb * b.y + wc * c.y;
    }
    // Comparisons with NaN are false, so a doodad that falls off the mesh fails both bounds in the
    // test below.
    return std::nanf("");
}

// Where the tower stands, its doodads reach the ground without sinking into it (they stood a yard deep),
// and the cistern's water is the size of its basin (it was a sheet five times as wide).
TEST_F(SampleClientTest, TowerDoodadsStandOnTheGroundAndTheCisternHoldsItsWater) {
    Ref<RefCounted> adt = host::instantiate("ADTLoader");
    const Dictionary tile = call(adt, "load_adt_from_bytes", {read(client_->tiles[0])});
    const Array ground = call(adt, "get_ground_mesh_arrays", {tile});
    const Array objects = tile.get("wmo_placements", Array());
    ASSERT_EQ(objects.size(), 1);
    const Dictionary placement = objects[0];
    const Vector3 at = placement.get("pos", Vector3()), turn = placement.get("rot", Vector3());
    // The placement sum below handles a heading only, so a tilted tower must stop the test instead
    // of giving wrong positions.
    ASSERT_EQ(turn.x, 0.0f);
    ASSERT_EQ(turn.z, 0.0f);

    const std::string stem = client_->world_object.substr(0, client_->world_object.size() - 4);
    Ref<RefCounted> wmo = host::instantiate("WMOLoader");
    const Dictionary tower = call(wmo, "load_wmo_from_bytes",
                                  {read(client_->world_object), Array::make(read(stem + "_000.wmo"), read(stem + "_001.wmo"))});
    const Array doodads = tower.get("doodad_placements", Array());
    ASSERT_EQ(doodads.size(), 3);
    for (int64_t i = 0; i < doodads.size(); ++i) {
        SCOPED_TRACE(i);
        const Vector3 local = as<Dictionary>(doodads[i]).get("pos", Vector3());
        // A turn about the up axis, as the engine's Basis.from_euler makes it for a heading alone.
        const float x = at.x + local.x * std::cos(turn.y) + local.z * std::sin(turn.y);
        // With a heading of a quarter turn, a doodad at local (1, 0, 0) ends up at x + 0 and z - 1
        // from the tower.
        const float z = at.z - local.x * std::sin(turn.y) + local.z * std::cos(turn.y);
        // Positive when the ground is higher than the doodad's origin: ground at 10.0 and an
        // origin at 9.9 give 0.1. The bounds allow a gap of at most 0.02 under the origin and a
        // depth of at most 0.2.
        const float below = ground_height(ground, x, z) - (at.y + local.y);
        EXPECT_GE(below, -0.02f);
        EXPECT_LE(below, 0.2f);
    }

    const Array groups = tower.get("groups", Array());
    const PackedVector3Array basin = as<Dictionary>(groups[1]).get("vertices", PackedVector3Array());
    // Asks for the liquid of group 1, the group whose vertices were just taken as the basin.
    const Dictionary water = call(wmo, "get_group_liquid_surface", {tower, 1});
    const PackedVector3Array sheet = as<Array>(water.get("arrays", Array()))[kVertexSlot];
    ASSERT_GT(sheet.size(), 0);
    struct Box {
        // The limits start reversed, so the first point replaces both of them.
        std::array<float, 3> low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
    };
    auto bounds = [](const PackedVector3Array &points) {
        Box box;
        for (int64_t i = 0; i < points.size(); ++i) {
            const std::array<float, 3> p{points[i].x, points[i].y, points[i].z};
            for (int axis = 0; axis < 3; ++axis) {
                box.low[axis] = std::min(box.low[axis], p[axis]);
                box.high[axis] = std::max(box.high[axis], p[axis]);
            }
        }
        return box;
    };
    const Box walls = bounds(basin), surface = bounds(sheet);
    // Sideways, the water must meet the walls on all four sides; on the up axis, checked after the
    // loop, it must lie strictly between the lowest and the highest point of the basin.
    for (int axis : {0, 2}) {
        EXPECT_NEAR(surface.low[axis], walls.low[axis], 1e-3f) << axis;
        EXPECT_NEAR(surface.high[axis], walls.high[axis], 1e-3f) << axis;
    }
    EXPECT_GT(surface.low[1], walls.low[1]);
    EXPECT_LT(surface.high[1], walls.high[1]);
}

TEST(SampleClientBuild, GivesTheSameBytesEveryTime) {
    // Both builds get the same argument, so a difference can come only from something that varies
    // between runs, such as uninitialised memory or unseeded randomness.
    const SampleClient a = ironquay::sample::build_sample_client("x"), b = ironquay::sample::build_sample_client("x");
    ASSERT_EQ(a.archives.size(), b.archives.size());
    for (size_t i = 0; i < a.archives.size(); ++i) {
        // The counts are asserted first because the loops index both clients with the same
        // positions.
        ASSERT_EQ(a.archives[i].files.size(), b.archives[i].files.size());
        for (size_t k = 0; k < a.archives[i].files.size(); ++k) {
            EXPECT_EQ(a.archives[i].files[k].bytes, b.archives[i].files[k].bytes) << a.archives[i].files[k].name;
        }
    }
}

TEST(SampleClientBuild, ReportsAFolderItCannotWrite) {
    const fs::path blocker = fs::path(::testing::TempDir()) / "ironquay_sample_blocker";
    fs::remove_all(blocker);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // write is tried. A plain file in the folder's place blocks the write even for a user whom
    // permissions would not stop.
    std::ofstream(blocker) << "a file where the client's folder should be";
    std::string error;
    EXPECT_FALSE(ironquay::sample::write_sample_client(blocker.string(), &error).has_value());
    // Only the start of the message is compared, leaving whatever follows the path free to differ.
    EXPECT_EQ(error.rfind("cannot write " + blocker.string() + "/Data/common.mpq", 0), 0u) << error;
    EXPECT_FALSE(ironquay::sample::sample_client_present(blocker.string()));
}

} // namespace
