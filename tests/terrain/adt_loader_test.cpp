/*
 * Checks how the bytes of an ADT tile become a Dictionary of names, placements and map chunks.
 * Most cases build a tile in memory, either whole from a TileLayout or chunk by chunk with a
 * ByteWriter, pass it straight to the parser and compare the values under its keys. Malformed
 * input is covered beside good input, because a bad record must not shift or spoil its neighbours.
 * The last cases go through the engine class instead, where the messages sent to the host count as
 * part of the result.
 */
#include "support/engine_values.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/engine.h"
#include "host/host.hpp"
#include "writers/adt_builder.h"
#include "writers/byte_writer.h"
#include "writers/mh2o_builder.h"
#include "support/writer_names.h"
#include "terrain/adt_loader.h"
#include "terrain/adt_parse.h"

using namespace godot;
using namespace ironquay::testing;

namespace {

// The order matters as well as the names, since keys_of is compared with this list as a vector.
const std::vector<std::string> kTileKeys = {"textures", "m2_names", "wmo_names", "m2_placements",
                                            "wmo_placements", "chunks"};

// Turns the engine's strings into UTF-8 std::strings, so a whole name list can be compared with
// one EXPECT_EQ.
std::vector<std::string> strings_of(const PackedStringArray &a) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < a.size(); ++i) out.push_back(a[i].utf8().get_data());
    return out;
}

// Calls the parser without an ADTLoader, so no file access or host message is involved.
Dictionary parse(const std::vector<uint8_t> &bytes) { return ironquay::parse_adt(span(bytes)); }

// Adds no terminating NUL. A case that wants one must put it in the string, and pass the length
// too, because a plain literal stops at its first NUL.
std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Even a tile with no content has to carry the full set of keys, so callers can read each one
// without testing for it first.
void expect_all_empty(const Dictionary &tile) {
    EXPECT_EQ(keys_of(tile), kTileKeys);
    EXPECT_EQ(PackedStringArray(field(tile, "textures")).size(), 0);
    EXPECT_EQ(PackedStringArray(field(tile, "m2_names")).size(), 0);
    EXPECT_EQ(PackedStringArray(field(tile, "wmo_names")).size(), 0);
    EXPECT_EQ(Array(field(tile, "m2_placements")).size(), 0);
    EXPECT_EQ(Array(field(tile, "wmo_placements")).size(), 0);
    EXPECT_EQ(Array(field(tile, "chunks")).size(), 0);
}

// Three ways to hold no usable chunk: too few bytes for the 8-byte chunk header, a size that runs
// past the end, and a tag that is not known.
TEST(ParseAdt, NothingUsableGivesSixEmptyKeys) {
    ByteWriter overrun;
    // The payload is 5 bytes, but the size field at offset 4 is raised to 10, so the chunk claims
    // more than the 13-byte file holds and must be dropped whole.
    overrun.chunk("MTEX", text("a.blp")).patch_u32(4, 6 + 4);
    ByteWriter not_adt;
    // Tags are stored reversed, so this one lands in the file as readable MTEX, which the parser
    // must not take for the texture list. The extra byte makes a tail too short for another
    // header.
    not_adt.chunk("XETM", text("a.blp")).u8(0);
    const std::vector<std::vector<uint8_t>> inputs = {{1, 2, 3, 4, 5, 6, 7}, overrun.bytes, not_adt.bytes};
    for (const auto &input : inputs) {
        // The sizes 7, 13 and 14 differ, so the size alone tells which input failed.
        SCOPED_TRACE(input.size());
        expect_all_empty(parse(input));
    }
}

TEST(ParseAdt, FullTile) {
    TileLayout desc;
    desc.textures = {"Tileset\\A.blp", "Tileset\\B.blp"};
    desc.models = {"World\\Tree.m2", "World\\Rock.m2"};
    desc.objects = {"World\\Keep.wmo"};
    // In order: name id, unique id, position, rotation in degrees, scale and flags. A stored scale
    // of 1024 means 1.0, so 512 has to come out as 0.5.
    desc.model_placements = {{1, 77, {1.5f, -2.0f, 3.0f}, {0, 90, 0}, 512, 0}};
    ObjectPlacementSpec keep;
    keep.name_id = 0;
    keep.unique_id = 9;
    keep.pos = {10, 20, 30};
    keep.rot = {0, 90, 0};
    keep.flags = 0xFFFF;
    keep.doodad_set = 2;
    // The top bit is set to show that the field is read as unsigned: 0x8001 must give 32769, not a
    // negative number.
    keep.name_set = 0x8001;
    desc.object_placements = {keep};
    // Only index_x differs between the chunks, which lets the end of the test check that they come
    // out in file order.
    for (uint32_t i = 0; i < 3; ++i) {
        McnkSpec chunk;
        chunk.index_x = i;
        chunk.index_y = 5;
        desc.chunks.push_back(chunk);
    }
    const Dictionary tile = parse(build_adt(desc));
    EXPECT_EQ(keys_of(tile), kTileKeys);
    EXPECT_EQ(strings_of(field(tile, "textures")), desc.textures);
    EXPECT_EQ(strings_of(field(tile, "m2_names")), desc.models);
    EXPECT_EQ(strings_of(field(tile, "wmo_names")), desc.objects);

    const Array models = field(tile, "m2_placements");
    ASSERT_EQ(models.size(), 1);
    const Dictionary model = models[0];
    // A model placement has no flags key, although its record stores flags; object placements
    // below do have one.
    EXPECT_EQ(keys_of(model), (std::vector<std::string>{"name_id", "unique_id", "pos", "rot", "scale"}));
    EXPECT_EQ(int64_t(field(model, "name_id")), 1);
    EXPECT_EQ(int64_t(field(model, "unique_id")), 77);
    EXPECT_EQ(Vector3(field(model, "pos")), Vector3(1.5f, -2.0f, 3.0f)); // as stored, no axis change
    // The stored Y angle has 90 degrees taken off before conversion, so 90 becomes 0.
    EXPECT_EQ(Vector3(field(model, "rot")), Vector3(0, 0, 0));
    // The type is checked apart from the value because the conversion to double on the next line
    // would also accept an integer.
    EXPECT_EQ(field(model, "scale").get_type(), Variant::FLOAT);
    EXPECT_EQ(double(field(model, "scale")), 0.5);

    const Array objects = field(tile, "wmo_placements");
    ASSERT_EQ(objects.size(), 1);
    const Dictionary object = objects[0];
    EXPECT_EQ(keys_of(object), (std::vector<std::string>{"name_id", "unique_id", "pos", "rot", "scale", "flags",
                                                         "doodad_set", "name_set"}));
    EXPECT_EQ(Vector3(field(object, "pos")), Vector3(10, 20, 30));
    // Objects turn a further quarter beyond the models' rule: (90 - 90) degrees less pi/2 gives
    // -1.5707964.
    EXPECT_EQ(Vector3(field(object, "rot")), Vector3(0, -1.5707964f, 0));
    EXPECT_EQ(double(field(object, "scale")), 1.0);
    EXPECT_EQ(int64_t(field(object, "flags")), 65535);
    EXPECT_EQ(int64_t(field(object, "doodad_set")), 2);
    EXPECT_EQ(int64_t(field(object, "name_set")), 0x8001);

    const Array chunks = field(tile, "chunks");
    ASSERT_EQ(chunks.size(), 3);
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(int64_t(field(Dictionary(chunks[i]), "index_x")), i);
}

// Name chunks as stored, against the names that come out.
TEST(ParseAdt, NameListsTable) {
    // Builds the payload of an MMID or MWID chunk: 32-bit byte offsets into the matching name
    // chunk, not indices of names.
    auto mmid = [](std::vector<uint32_t> offsets) { return offset_table(offsets); };
    // Each case lists raw chunks in file order and one key to look at. In the object case k.wmo
    // and its NUL fill bytes 0 to 5, so the offsets 6, 0xFFFFFFFF and 0 give h.wmo, an empty name
    // and k.wmo. An offset that is out of range still yields an entry, which keeps later name ids
    // pointing at the right names.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks; // tag, payload
        const char *key;
        std::vector<std::string> want;
    } cases[] = {
        {"padding NULs give empty names", {{"MTEX", text(std::string("a.blp\0\0", 7))}}, "textures",
         {"a.blp", ""}},
        {"leading and doubled NULs", {{"MTEX", text(std::string("\0x\0\0y\0", 6))}}, "textures", {"", "x", "", "y"}},
        {"last MTEX wins", {{"MTEX", text(std::string("a\0", 2))}, {"MTEX", text(std::string("b\0c\0", 4))}},
         "textures", {"b", "c"}},
        {"empty last MTEX wins", {{"MTEX", text(std::string("a\0", 2))}, {"MTEX", {}}}, "textures", {}},
        // Without a NUL the name ends with its chunk, not in the next chunk's bytes.
        {"unterminated name", {{"MTEX", text("ab")}, {"MVER", {0x41, 0x42, 0, 0}}}, "textures", {"ab"}},
        {"offset past the names", {{"MMDX", text(std::string("t.m2\0", 5))}, {"MMID", mmid({0, 5, 2})}}, "m2_names",
         {"t.m2", "", "m2"}},
        {"offset inside a name gives its tail", {{"MMDX", text(std::string("ab\0cd\0", 6))}, {"MMID", mmid({1, 3})}},
         "m2_names", {"b", "cd"}},
        {"unterminated model name", {{"MMDX", text("abc")}, {"MMID", mmid({1})}}, "m2_names", {"bc"}},
        {"MMID without MMDX", {{"MMID", mmid({0})}}, "m2_names", {}},
        {"MMDX without MMID", {{"MMDX", text(std::string("t.m2\0", 5))}}, "m2_names", {}},
        {"partial offset ignored", {{"MMDX", text(std::string("t.m2\0", 5))}, {"MMID", {0, 0, 0, 0, 0, 0}}},
         "m2_names", {"t.m2"}},
        {"object names", {{"MWMO", text(std::string("k.wmo\0h.wmo\0", 12))}, {"MWID", mmid({6, 0xFFFFFFFFu, 0})}},
         "wmo_names", {"h.wmo", "", "k.wmo"}},
        {"object ids use MWMO, not MMDX",
         {{"MMDX", text(std::string("t.m2\0", 5))}, {"MWID", mmid({0})}}, "wmo_names", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        for (const auto &[tag, payload] : c.chunks) {
            // Writes MTEX as X, E, T, M. The header is spelled out by hand here, tag and then
            // payload size, so the table shows exactly what is stored.
            for (int i = 3; i >= 0; --i) w.u8(uint8_t(tag[i])); // stored reversed
            w.u32(uint32_t(payload.size())).append(payload);
        }
        EXPECT_EQ(strings_of(field(parse(w.bytes), c.key)), c.want);
    }
}

// Offsets can point many times into one long stretch without a NUL; each such name is cut at 1024 bytes
// so that the strings stay in proportion to the file. Names read in sequence are never cut.
TEST(ParseAdt, NamesThroughOffsetsAreCut) {
    const std::string long_name(5000, 'a');
    ByteWriter w;
    // Read in sequence, so all 5000 characters must survive.
    w.chunk("MTEX", text(long_name + std::string(1, '\0')));
    w.chunk("MMDX", text(long_name));
    // The name chunk is 5000 bytes without a NUL, so these offsets leave 5000, 1000 and 1 bytes to
    // read; only the first is over the limit.
    w.chunk("MMID", offset_table({0, 4000, 4999}));
    // The NUL comes at byte 1500, beyond the limit, so a name that is properly terminated is cut
    // as well.
    w.chunk("MWMO", text(std::string(1500, 'w') + std::string(1, '\0')));
    w.chunk("MWID", offset_table({0}));
    const Dictionary tile = parse(w.bytes);
    EXPECT_EQ(strings_of(field(tile, "textures")), std::vector<std::string>{long_name});
    EXPECT_EQ(strings_of(field(tile, "m2_names")),
              (std::vector<std::string>{std::string(1024, 'a'), std::string(1000, 'a'), "a"}));
    EXPECT_EQ(strings_of(field(tile, "wmo_names")), std::vector<std::string>{std::string(1024, 'w')});
}

TEST(ParseAdt, NamesAreOneByteACharacter) {
    ByteWriter w;
    // 0xE9 followed by 0xFF is not valid UTF-8, so a UTF-8 reader could not give these two
    // characters. Each byte has to become the code point of the same value.
    w.chunk("MTEX", {'c', 0xE9, 0xFF, 0});
    const PackedStringArray textures = field(parse(w.bytes), "textures");
    ASSERT_EQ(textures.size(), 1);
    EXPECT_EQ(textures[0], String(U"c\u00E9\u00FF"));
}

// Covers signed ids, the largest scale, the angle rules away from zero, and payloads that are not
// a whole number of records.
TEST(ParseAdt, PlacementConversions) {
    std::vector<ModelPlacementSpec> models = {
        {-1, -5, {0, 0, 0}, {0, 90, 0}, 512, 0},
        {0, 1, {1, 2, 3}, {180, 0, -45}, 65535, 0xFFFF},
    };
    ObjectPlacementSpec object;
    object.name_id = -1;
    object.rot = {90, 180, 360};
    ByteWriter w;
    std::vector<uint8_t> mddf = model_placement_bytes(models);
    // A model record is 36 bytes, so two of them take 72.
    mddf.resize(mddf.size() + 8, 0xAB); // 80 bytes: the 8 after two records are ignored
    std::vector<uint8_t> modf = object_placement_bytes({object, object});
    // An object record is 64 bytes. Dropping one byte from 128 leaves the second record
    // incomplete, and it must not be read.
    modf.resize(modf.size() - 1);
    w.chunk("MDDF", mddf).chunk("MODF", modf);
    const Dictionary tile = parse(w.bytes);

    const Array m = field(tile, "m2_placements");
    ASSERT_EQ(m.size(), 2);
    // Degrees to radians in single precision. The expected values below are computed in float too,
    // because Vector3 equality is exact and a double result could differ in the last bit.
    const float k = 0.017453292f;
    const Dictionary first = m[0];
    EXPECT_EQ(int64_t(field(first, "name_id")), -1);
    EXPECT_EQ(int64_t(field(first, "unique_id")), -5);
    EXPECT_EQ(double(field(first, "scale")), 0.5);
    const Dictionary second = m[1];
    EXPECT_EQ(Vector3(field(second, "rot")), Vector3(180 * k, (0.0f - 90.0f) * k, -45 * k));
    // Read as unsigned, 65535 gives just under 64; a signed reading would give a small negative
    // scale.
    EXPECT_EQ(double(field(second, "scale")), double(65535.0f / 1024.0f));

    const Array o = field(tile, "wmo_placements");
    ASSERT_EQ(o.size(), 1); // 127 bytes hold one record
    const Dictionary obj = o[0];
    EXPECT_EQ(int64_t(field(obj, "name_id")), -1);
    // Y is (180 - 90) degrees less pi/2, which is about zero, while X and Z are only converted.
    EXPECT_EQ(Vector3(field(obj, "rot")), Vector3(90 * k, 90.0f * k - 1.5707964f, 360 * k));
}

TEST(ParseAdt, MapChunkRecordsKeepTheirPlaces) {
    McnkSpec a;
    a.index_x = 1;
    McnkSpec b;
    b.index_x = 2;
    ByteWriter w;
    // A map chunk needs its 128-byte header. The records of 100 and 127 bytes fall short, the
    // second by a single byte, and become empty dictionaries so that the record after them keeps
    // index 3.
    w.chunk("MCNK", build_mcnk(a)).chunk("MCNK", std::vector<uint8_t>(100, 0x11));
    w.chunk("MCNK", std::vector<uint8_t>(127, 0)).chunk("MCNK", build_mcnk(b));
    // Copied before the size field is patched below, so this parse sees the intact file.
    const std::vector<uint8_t> full = w.bytes;
    const Array chunks = field(parse(full), "chunks");
    ASSERT_EQ(chunks.size(), 4);
    EXPECT_EQ(int64_t(field(Dictionary(chunks[0]), "index_x")), 1);
    EXPECT_TRUE(Dictionary(chunks[1]).is_empty());
    EXPECT_TRUE(Dictionary(chunks[2]).is_empty());
    EXPECT_EQ(int64_t(field(Dictionary(chunks[3]), "index_x")), 2);

    // The last chunk declares 4 bytes more than remain: it and its content are dropped.
    w.patch_u32(w.size() - build_mcnk(b).size() - 4, uint32_t(build_mcnk(b).size() + 4));
    // The two short records still count here; only the one that overran is gone.
    EXPECT_EQ(Array(field(parse(w.bytes), "chunks")).size(), 3);
}

TEST(ParseAdt, ChunksGetTheTilesLiquids) {
    TileLayout desc;
    McnkSpec chunk;
    chunk.index_x = 4;
    chunk.index_y = 1;
    desc.chunks = {chunk};
    // The liquid table is indexed by index_y * 16 + index_x, so the chunk at (4, 1) owns entry 20.
    desc.mh2o = build_mh2o({{16 + 4, {full_water(3.0f)}}});
    std::vector<uint8_t> bytes = build_adt(desc);
    // A second MH2O, after the map chunks, replaces the first.
    ByteWriter w;
    w.bytes = bytes;
    EXPECT_EQ(Array(field(Dictionary(Array(field(parse(w.bytes), "chunks"))[0]), "liquids")).size(), 1);
    // This table holds no instances. The count can only fall to 0 if liquids are read after the
    // whole file has been walked, not as each map chunk is met.
    w.chunk("MH2O", build_mh2o({}));
    EXPECT_EQ(Array(field(Dictionary(Array(field(parse(w.bytes), "chunks"))[0]), "liquids")).size(), 0);
}

TEST(ParseAdt, SharedLiquidRecordsCannotMultiplyAcrossMapChunks) {
    // Every table entry may point at the same instance records, and every MCNK may claim the same index;
    // a tile still yields no more instances than its MH2O payload holds records.
    std::vector<LiquidInstanceSpec> many(40, LiquidInstanceSpec{});
    std::vector<uint8_t> mh2o = build_mh2o({{0, many}});
    // The first field of entry 0 is the little-endian offset of its instance records.
    const uint32_t shared_offset = uint32_t(mh2o[0]) | uint32_t(mh2o[1]) << 8 | uint32_t(mh2o[2]) << 16 |
                                   uint32_t(mh2o[3]) << 24;
    ByteWriter table;
    table.bytes = mh2o;
    // Each table entry is 12 bytes and starts with the instance offset and then the count. Every
    // entry now claims the 40 records of entry 0, which would make 257 * 40 = 10280 instances if
    // nothing limited them.
    for (size_t entry = 1; entry < 256; ++entry) {
        table.patch_u32(entry * 12, shared_offset);
        table.patch_u32(entry * 12 + 4, 40);
    }
    TileLayout desc;
    for (uint32_t i = 0; i < 256; ++i) {
        McnkSpec chunk;
        chunk.index_x = i % 16;
        chunk.index_y = i / 16;
        desc.chunks.push_back(chunk);
    }
    McnkSpec repeat; // a second claim on entry 0
    desc.chunks.push_back(repeat);
    desc.mh2o = table.bytes;
    const Array chunks = field(parse(build_adt(desc)), "chunks");
    ASSERT_EQ(chunks.size(), 257);
    int64_t total = 0;
    for (int64_t i = 0; i < chunks.size(); ++i) total += Array(field(Dictionary(chunks[i]), "liquids")).size();
    // An instance record is 24 bytes, and the limit is the whole payload divided by that, table
    // included. It is therefore well above 40, and several chunks get liquids before it is used
    // up.
    EXPECT_EQ(total, int64_t(table.bytes.size() / 24));
    EXPECT_EQ(Array(field(Dictionary(chunks[0]), "liquids")).size(), 40); // the first claim reads them all
}

// Each test gets its own loader and starts with no host messages, so a test can assert on the
// exact messages it caused.
class AdtLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { host::clear_messages(); }
    Ref<ADTLoader> loader = Ref<ADTLoader>(memnew(ADTLoader));
};

TEST_F(AdtLoaderTest, FromBytes) {
    // No bytes at all gives a Dictionary without keys, unlike unusable bytes in the parser, which
    // give every key with an empty value. It is not reported as an error either.
    EXPECT_TRUE(loader->load_adt_from_bytes(PackedByteArray()).is_empty());
    TileLayout desc;
    desc.textures = {"x.blp"};
    const Dictionary tile = loader->load_adt_from_bytes(packed(build_adt(desc)));
    EXPECT_EQ(keys_of(tile), kTileKeys);
    EXPECT_EQ(strings_of(field(tile, "textures")), desc.textures);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(AdtLoaderTest, FromFile) {
    TileLayout desc;
    desc.models = {"m.m2"};
    const std::vector<uint8_t> bytes = build_adt(desc);
    // The file goes to the test temp directory and is removed at the end of the test.
    const std::string path = ::testing::TempDir() + "adt_loader_tile.adt";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const Dictionary tile = loader->load_adt(String::utf8(path.c_str()));
    EXPECT_EQ(strings_of(field(tile, "m2_names")), desc.models);
    EXPECT_TRUE(host::messages().empty());
    std::remove(path.c_str());
}

TEST_F(AdtLoaderTest, UnreadableFileReportsAndGivesEmpty) {
    const std::string empty_path = ::testing::TempDir() + "adt_loader_empty.adt";
    // Creates a file of zero length, which the loader must treat like one it cannot open.
    std::fclose(std::fopen(empty_path.c_str(), "wb"));
    // The first path has a two-byte UTF-8 character, so the message must give back the same bytes
    // after the trip through the engine's String.
    for (const std::string &path : {std::string("/nonexistent/dir/t\xC3\xA9.adt"), empty_path}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(loader->load_adt(String::utf8(path.c_str())).is_empty());
        // Taking the messages also clears them, so the second path is checked against its own
        // message alone.
        EXPECT_EQ(host::take_messages(), (std::vector<host::Message>{{"error", "ADTLoader: cannot read " + path}}));
    }
    std::remove(empty_path.c_str());
}

} // namespace
