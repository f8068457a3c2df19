/*
 * Feeds hand-assembled chunk streams to parse_wmo_root and wmo_group_count and compares what comes
 * back with literal values. The helpers at the top build the bytes, span() passes them to the
 * parser, and field(), dict_item() and as() pull typed values out of the returned Dictionary. Each
 * test builds its own input, so the tests can run in any order; the one shared piece of data is a
 * constant name block. Several tests depend on chunk order within a stream, because some lookups
 * happen while the chunks are walked and others after the walk.
 */
#include "wmo/wmo_root.h"

#include "writers/byte_writer.h"
#include "support/writer_names.h"
#include "wmo_test_util.h"

#include <gtest/gtest.h>

using namespace godot;
using namespace ironquay;
using namespace ironquay::testing;

namespace {

// Writes each chunk as a tag, a 32-bit size and the payload. The size is taken from the payload,
// so it matches here; tests that need a false size write the header by hand.
Bytes chunk_file(std::initializer_list<std::pair<const char *, Bytes>> chunks) {
    ByteWriter w;
    for (const auto &c : chunks) {
        // Tags are stored back to front: "MOTX" goes out as X, T, O, M. The loop reads exactly
        // four characters, so a shorter tag would be read out of bounds.
        for (int i = 3; i >= 0; --i) w.u8(static_cast<uint8_t>(c.first[i]));
        w.u32(static_cast<uint32_t>(c.second.size())).append(c.second);
    }
    return w.bytes;
}

// Joins the parts with nothing between them, which lets several records form one chunk payload.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Byte layout: A.BLP at 0 with its NUL at 5, padding NULs at 6 and 7, B.BLP at 8 with its NUL at
// 13, 14 bytes in all. The offsets used in the texture tests depend on these positions.
const Bytes kPaddedNames = [] {
    ByteWriter w;
    w.cstr("A.BLP").u8(0).u8(0).cstr("B.BLP");
    return w.bytes;
}();

WmoMaterialSpec textured(uint32_t t0, uint32_t t1, uint32_t t2) {
    WmoMaterialSpec m;
    m.texture0 = t0;
    m.texture1 = t1;
    m.texture2 = t2;
    return m;
}

// Takes channels in red, green, blue, alpha order, even where the input bytes under test are
// stored blue first.
Color rgba255(int r, int g, int b, int a) { return Color(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

} // namespace

TEST(WmoRoot, EmptyInputGivesEmptyDictionaryAndChunklessInputTheFourEmptyKeys) {
    EXPECT_TRUE(parse_wmo_root(ByteSpan()).is_empty());

    // The bytes DHOM are the stored form of MOHD. 100 bytes are declared and none follow, so no
    // chunk is accepted, yet the input is not empty and the four keys must still appear, in this
    // order.
    ByteWriter overrun; // a header declaring more payload than the file holds
    overrun.raw("DHOM", 4).u32(100);
    const Dictionary root = parse_wmo_root(span(overrun.bytes));
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"textures", "materials", "doodad_sets", "doodad_placements"}));
    EXPECT_EQ(as<PackedStringArray>(field(root, "textures")).size(), 0);
    EXPECT_EQ(as<Array>(field(root, "materials")).size(), 0);
    EXPECT_EQ(as<Array>(field(root, "doodad_sets")).size(), 0);
    EXPECT_EQ(as<Array>(field(root, "doodad_placements")).size(), 0);
}

TEST(WmoRoot, PaddingNulsGiveEmptyNamesAndTextureOffsetsResolveToListPositions) {
    const struct {
        uint32_t offset;
        // Only an offset where a name starts resolves. Each padding NUL counts as an empty name,
        // so 6 and 7 give 1 and 2 and B.BLP becomes 3. Offsets 2 and 5 fall inside A.BLP or on its
        // NUL, and 14 is just past the block, so they give -1.
        int64_t index;
    } cases[] = {{0, 0}, {6, 1}, {7, 2}, {8, 3}, {2, -1}, {5, -1}, {14, -1}, {0xFFFFFFFFu, -1}};
    for (const auto &c : cases) {
        const Bytes file = chunk_file({{"MOTX", kPaddedNames}, {"MOMT", wmo_material_record(textured(c.offset, 8, 2))}});
        const Dictionary root = parse_wmo_root(span(file));
        const PackedStringArray textures = field(root, "textures");
        // Stops the test on a wrong size, since the lines below index up to element 3.
        ASSERT_EQ(textures.size(), 4);
        EXPECT_EQ(utf8(textures[0]), "A.BLP");
        EXPECT_EQ(utf8(textures[1]), "");
        EXPECT_EQ(utf8(textures[2]), "");
        EXPECT_EQ(utf8(textures[3]), "B.BLP");
        const Dictionary m = dict_item(root, "materials", 0);
        EXPECT_EQ(int64_t(field(m, "texture0")), c.index) << "offset " << c.offset;
        EXPECT_EQ(int64_t(field(m, "texture1")), 3);
        EXPECT_EQ(int64_t(field(m, "texture2")), -1);
    }
}

TEST(WmoRoot, NameBlockEdges) {
    // A last name without its NUL ends at the payload's end; bytes above 127 are one character each.
    const Bytes file = chunk_file({{"MOTX", {'x', 0, 0xE9, 'a'}}});
    const PackedStringArray textures = field(parse_wmo_root(span(file)), "textures");
    ASSERT_EQ(textures.size(), 2);
    EXPECT_EQ(utf8(textures[0]), "x");
    EXPECT_EQ(textures[1], String(U"\u00e9a"));
}

TEST(WmoRoot, MaterialsResolveAgainstTheLatestNameBlockSeen) {
    // Before any MOTX every index is -1.
    const Bytes before = chunk_file({{"MOMT", wmo_material_record(textured(0, 0, 0))}, {"MOTX", kPaddedNames}});
    const Dictionary m0 = dict_item(parse_wmo_root(span(before)), "materials", 0);
    EXPECT_EQ(int64_t(field(m0, "texture0")), -1);

    // Names of every MOTX are listed; indices count within the block in force.
    const Bytes twice = chunk_file({{"MOTX", kPaddedNames},
                                    {"MOMT", wmo_material_record(textured(8, 0, 0))},
                                    {"MOTX", {'C', 0, 'D', 0}},
                                    {"MOMT", wmo_material_record(textured(2, 8, 0))}});
    // In the second block C starts at 0 and D at 2, so offset 2 gives 1, not 5, its position in
    // the combined list of six. Offset 8 was valid in the first block but lies beyond this
    // four-byte one, hence -1.
    const Dictionary root = parse_wmo_root(span(twice));
    EXPECT_EQ(as<PackedStringArray>(field(root, "textures")).size(), 6);
    ASSERT_EQ(as<Array>(field(root, "materials")).size(), 2);
    EXPECT_EQ(int64_t(field(dict_item(root, "materials", 0), "texture0")), 3);
    const Dictionary second = dict_item(root, "materials", 1);
    EXPECT_EQ(int64_t(field(second, "texture0")), 1);
    EXPECT_EQ(int64_t(field(second, "texture1")), -1);
}

TEST(WmoRoot, MaterialFieldsColoursAndKeyOrder) {
    WmoMaterialSpec desc;
    desc.flags = 0x80000001u;
    desc.shader = 6;
    desc.blend_mode = 1;
    // The same four bytes go into both colours to expose the channel order: here 10 is blue and 30
    // is red, while in diffuse_rgba 10 is red.
    desc.emissive_bgra = {10, 20, 30, 40};
    desc.diffuse_rgba = {10, 20, 30, 40};
    desc.color2_rgba = {255, 0, 128, 7};
    desc.flags2 = 0xFFFFFFFFu;
    WmoRootBuilder builder;
    builder.material(desc);
    const Dictionary m = dict_item(parse_wmo_root(span(builder.build())), "materials", 0);
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"flags", "shader", "blend_mode", "emissive_color", "diffuse_color",
                                                     "color2", "flags2", "texture0", "texture1", "texture2"}));
    EXPECT_EQ(int64_t(field(m, "flags")), -2147483647); // signed 32-bit
    EXPECT_EQ(int64_t(field(m, "shader")), 6);
    EXPECT_EQ(int64_t(field(m, "blend_mode")), 1);
    EXPECT_EQ(int64_t(field(m, "flags2")), -1);
    EXPECT_EQ(as<Color>(field(m, "emissive_color")), rgba255(30, 20, 10, 40));
    EXPECT_EQ(as<Color>(field(m, "diffuse_color")), rgba255(10, 20, 30, 40));
    EXPECT_EQ(as<Color>(field(m, "color2")), rgba255(255, 0, 128, 7));
}

// The expected counts are the payload size divided by the record size, rounded down: 64 bytes for
// MOMT, 32 for MODS and 40 for MODD. So 100 bytes of MOMT hold one material and the remaining 36
// are ignored. The declared size matches the payload, so the chunk itself is accepted.
TEST(WmoRoot, OnlyWholeRecordsAreRead) {
    const struct {
        const char *tag;
        size_t size;
        const char *key;
        int64_t expected;
    } cases[] = {
        {"MOMT", 63, "materials", 0}, {"MOMT", 100, "materials", 1}, {"MOMT", 128, "materials", 2},
        {"MODS", 31, "doodad_sets", 0}, {"MODS", 65, "doodad_sets", 2},
        {"MODD", 39, "doodad_placements", 0}, {"MODD", 79, "doodad_placements", 1},
    };
    for (const auto &c : cases) {
        ByteWriter w;
        for (int i = 3; i >= 0; --i) w.u8(static_cast<uint8_t>(c.tag[i]));
        w.u32(static_cast<uint32_t>(c.size)).zeros(c.size);
        EXPECT_EQ(as<Array>(field(parse_wmo_root(span(w.bytes)), c.key)).size(), c.expected) << c.tag << " " << c.size;
    }
}

TEST(WmoRoot, DoodadSets) {
    WmoRootBuilder builder;
    // The second name fills its 20-byte field completely, and its count of 0xFFFFFFFF comes back
    // as signed -1.
    builder.doodad_set("Set_$DefaultGlobal", 0, 12).doodad_set("TwentyCharactersLong", 12, 0xFFFFFFFFu);
    const Dictionary root = parse_wmo_root(span(builder.build()));
    ASSERT_EQ(as<Array>(field(root, "doodad_sets")).size(), 2);
    const Dictionary first = dict_item(root, "doodad_sets", 0);
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"name", "start", "count"}));
    EXPECT_EQ(utf8(field(first, "name")), "Set_$DefaultGlobal");
    EXPECT_EQ(int64_t(field(first, "count")), 12);
    const Dictionary second = dict_item(root, "doodad_sets", 1);
    EXPECT_EQ(utf8(field(second, "name")), "TwentyCharactersLong"); // no NUL: all 20 bytes
    EXPECT_EQ(int64_t(field(second, "start")), 12);
    EXPECT_EQ(int64_t(field(second, "count")), -1);
}

TEST(WmoRoot, DoodadPlacementFieldsAndMapping) {
    ByteWriter names;
    // lamp.m2 and its NUL take 8 bytes and the zeros another 8, which puts barrel.m2 at offset 16.
    names.cstr("lamp.m2").zeros(8).cstr("barrel.m2");
    WmoDoodadSpec d;
    d.name_offset = 16;
    d.flags = 42;
    d.pos = {1, 2, 3};
    d.rot = {0.1f, 0.2f, 0.3f, 0.9f};
    d.scale = 1.5f;
    d.color_bgra = {10, 20, 30, 40};
    // The placements come before the names on purpose: names must be looked up once the walk is
    // over, unlike material textures.
    const Bytes file = chunk_file({{"MODD", wmo_doodad_record(d)}, {"MODN", names.bytes}});
    const Dictionary p = dict_item(parse_wmo_root(span(file)), "doodad_placements", 0);
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"name", "flags", "pos", "rot", "scale", "color"}));
    EXPECT_EQ(utf8(field(p, "name")), "barrel.m2");
    EXPECT_EQ(int64_t(field(p, "flags")), 42);
    // Position (x, y, z) becomes (-y, z, -x), so (1, 2, 3) gives (-2, 3, -1). The rotation's x, y
    // and z are mapped the same way and w is kept.
    EXPECT_EQ(as<Vector3>(field(p, "pos")), Vector3(-2, 3, -1));
    EXPECT_EQ(as<Quaternion>(field(p, "rot")), Quaternion(-0.2f, 0.3f, -0.1f, 0.9f));
    EXPECT_EQ(double(field(p, "scale")), 1.5);
    EXPECT_EQ(as<Color>(field(p, "color")), rgba255(30, 20, 10, 40));
}

TEST(WmoRoot, DoodadNameLookups) {
    ByteWriter names;
    names.cstr("a.m2").raw("tail", 4); // the last name has no NUL
    const struct {
        uint32_t offset;
        bool with_modn;
        // Unlike texture offsets, a doodad offset may point into the middle of a name: 2 within
        // a.m2 gives m2. The block is 9 bytes long, so 9 and anything larger give an empty name,
        // as does having no MODN at all.
        const char *name;
    } cases[] = {{0, true, "a.m2"}, {2, true, "m2"}, {5, true, "tail"}, {9, true, ""}, {0x00FFFFFF, true, ""},
                 {0, false, ""}};
    for (const auto &c : cases) {
        WmoDoodadSpec d;
        d.name_offset = c.offset;
        d.flags = 0xFF;
        const Bytes file = c.with_modn ? chunk_file({{"MODN", names.bytes}, {"MODD", wmo_doodad_record(d)}})
                                       : chunk_file({{"MODD", wmo_doodad_record(d)}});
        const Dictionary p = dict_item(parse_wmo_root(span(file)), "doodad_placements", 0);
        EXPECT_EQ(utf8(field(p, "name")), c.name) << c.offset;
        // Flags must stay 255 beside every offset, including 0x00FFFFFF, so neither value spills
        // into the other.
        EXPECT_EQ(int64_t(field(p, "flags")), 255);
    }
}

// A later chunk discards the earlier result instead of adding to it, in contrast to MOTX names.
// The two early placements give way to one, and its offset 0 reads n from the last MODN.
TEST(WmoRoot, LaterSetNameAndPlacementChunksReplaceEarlierOnes) {
    WmoDoodadSpec d;
    d.name_offset = 0;
    const Bytes file = chunk_file({{"MODD", concat({wmo_doodad_record(d), wmo_doodad_record(d)})},
                                   {"MODS", wmo_doodad_set_record("old", 0, 2)},
                                   {"MODN", {'o', 0}},
                                   {"MODD", wmo_doodad_record(d)},
                                   {"MODS", wmo_doodad_set_record("new", 0, 1)},
                                   {"MODN", {'n', 0}}});
    const Dictionary root = parse_wmo_root(span(file));
    ASSERT_EQ(as<Array>(field(root, "doodad_placements")).size(), 1);
    EXPECT_EQ(utf8(field(dict_item(root, "doodad_placements", 0), "name")), "n");
    ASSERT_EQ(as<Array>(field(root, "doodad_sets")).size(), 1);
    EXPECT_EQ(utf8(field(dict_item(root, "doodad_sets", 0), "name")), "new");
}

TEST(WmoRoot, ChunkRunningPastTheEndEndsTheWalkKeepingWhatCameBefore) {
    ByteWriter w;
    w.chunk("MOTX", {'a', 0});
    // 128 bytes are declared but 64 follow. The one complete record is dropped too, because the
    // whole chunk is rejected.
    w.raw("TMOM", 4).u32(64 * 2).append(wmo_material_record(WmoMaterialSpec{})); // declares two, holds one
    const Dictionary root = parse_wmo_root(span(w.bytes));
    EXPECT_EQ(as<PackedStringArray>(field(root, "textures")).size(), 1);
    EXPECT_EQ(as<Array>(field(root, "materials")).size(), 0);
}

// The first MOHD decides the result: a 60-byte one gives 0 even when a full one follows. Chunks
// ahead of it, such as MVER, are skipped. The count is unsigned, so 0xFFFFFFFF comes back
// unchanged rather than as -1.
TEST(WmoRoot, GroupCountComesFromTheFirstHeaderOnly) {
    const Bytes full = wmo_header_payload(12);
    const Bytes short_header(full.begin(), full.begin() + 60);
    const struct {
        Bytes file;
        uint32_t count;
    } cases[] = {
        {chunk_file({{"MVER", {17, 0, 0, 0}}, {"MOHD", full}}), 12},
        {chunk_file({{"MOHD", short_header}}), 0},
        {chunk_file({{"MOHD", short_header}, {"MOHD", full}}), 0},
        {chunk_file({{"MOTX", {}}}), 0},
        {chunk_file({{"MOHD", wmo_header_payload(0xFFFFFFFFu)}}), 0xFFFFFFFFu},
        {{}, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(wmo_group_count(span(c.file)), c.count);
}
