/*
 * Tests how a map definition made of tagged chunks is read into a Dictionary of version, flags,
 * listed tiles and an optional global object. A spec goes through build_wdt, or chunks are written
 * one by one where their order or size matters; then load runs the loader and the tests read the
 * result by key. Warnings land in the host's shared message log, which the fixture clears before
 * each test so that a test can check what its own load reported. Damaged input still yields the
 * fixed keys with default values, while input of no bytes yields an empty Dictionary.
 */
#include "support/engine_values.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine.h"
#include "host/host.hpp"
#include "writers/byte_writer.h"
#include "writers/wdt_builder.h"
#include "support/writer_names.h"
#include "terrain/wdt_loader.h"
#include "terrain/wdt_parse.h"

using namespace godot;
using ironquay::testing::ByteWriter;
using ironquay::testing::WdtPlacement;
using ironquay::testing::WdtSpec;
using ironquay::testing::WdtTile;
using ironquay::testing::build_wdt;
using ironquay::testing::wdt_header_payload;
using ironquay::testing::wdt_main_payload;
using ironquay::testing::wdt_placement_record;
using ironquay::testing::field;
using ironquay::testing::keys_of;
using ironquay::testing::packed;
using ironquay::testing::utf8;

namespace {

// Present whenever there were bytes to parse, even if no chunk could be used. Comparisons go by
// order, so a moved key fails as well.
const std::vector<std::string> kFixedKeys = {"version", "flags", "has_global_wmo", "big_alpha",
                                             "sort_by_size_class", "tiles"};

// Goes through the loader class rather than parse_wdt, so that warnings reach the host's log. A
// new loader for each call rules out state kept from an earlier load.
Dictionary load(const std::vector<uint8_t> &bytes) {
    WDTLoader loader;
    return loader.load_wdt_from_bytes(packed(bytes));
}

// Keys of the global object come first in the result and the fixed ones follow, so the given names
// go in front.
std::vector<std::string> with_fixed_keys(std::vector<std::string> first) {
    first.insert(first.end(), kFixedKeys.begin(), kFixedKeys.end());
    return first;
}

// One listed tile in plain integers, so that whole lists can be compared in a single EXPECT_EQ.
struct TileSeen {
    int64_t x, y, flags;
    bool operator==(const TileSeen &o) const { return x == o.x && y == o.y && flags == o.flags; }
};
// Googletest finds this by argument-dependent lookup, so it must stay in the same namespace as
// TileSeen. Without it a failed comparison would print raw bytes instead of the numbers.
std::ostream &operator<<(std::ostream &os, const TileSeen &t) {
    return os << "(" << t.x << ", " << t.y << ", " << t.flags << ")";
}

// Also checks that each tile holds exactly x, y and flags, in that order. EXPECT lets the function
// carry on and return the list; ASSERT would not compile here, as it needs a void function.
std::vector<TileSeen> tiles_of(const Dictionary &d) {
    const Array tiles = field(d, "tiles");
    std::vector<TileSeen> out;
    for (int64_t i = 0; i < tiles.size(); ++i) {
        const Dictionary t = tiles[i];
        EXPECT_EQ(keys_of(t), (std::vector<std::string>{"x", "y", "flags"}));
        out.push_back({int64_t(field(t, "x")), int64_t(field(t, "y")), int64_t(field(t, "flags"))});
    }
    return out;
}

// Expected messages in order, each on the warning channel. Compared with the whole log, an extra,
// missing or reordered warning fails.
std::vector<host::Message> warnings(std::initializer_list<const char *> texts) {
    std::vector<host::Message> out;
    for (const char *t : texts) out.push_back({"warning", t});
    return out;
}

class WdtTest : public ::testing::Test {
protected:
    // The log outlives a single test, so messages left by an earlier one would otherwise be
    // counted here.
    void SetUp() override { host::clear_messages(); }
};

TEST_F(WdtTest, FullMapDefinition) {
    WdtSpec desc;
    desc.version = 18;
    desc.header_flags = 0x1;
    // The tile at (5, 0) has flags 2, so bit 0 is clear and it is left out. The other two are
    // listed with their flags unchanged.
    desc.tiles = std::vector<WdtTile>{{0, 0, 1}, {63, 1, 3}, {5, 0, 2}};
    desc.global_wmo_name = "World\\wmo\\Dungeon\\Hall.wmo";
    WdtPlacement p;
    // -1 must survive as a signed value, while 0xFFFF in flags below must come out as 65535.
    p.name_id = -1;
    p.unique_id = 77;
    p.position[0] = 100.0f;
    p.position[1] = 200.0f;
    p.position[2] = 50.0f;
    p.rotation[0] = 30.0f;
    p.rotation[1] = 90.0f;
    p.rotation[2] = -45.0f;
    p.flags = 0xFFFF;
    p.doodad_set = 2;
    p.name_set = 3;
    desc.global_wmo_placement = p;

    const Dictionary d = load(build_wdt(desc));
    EXPECT_TRUE(host::messages().empty());
    EXPECT_EQ(keys_of(d), with_fixed_keys({"global_wmo_name", "global_wmo_placement"}));
    EXPECT_EQ(int64_t(field(d, "version")), 18);
    EXPECT_EQ(int64_t(field(d, "flags")), 1);
    EXPECT_EQ(field(d, "has_global_wmo").get_type(), Variant::BOOL);
    EXPECT_TRUE(bool(field(d, "has_global_wmo")));
    EXPECT_FALSE(bool(field(d, "big_alpha")));
    EXPECT_FALSE(bool(field(d, "sort_by_size_class")));
    EXPECT_EQ(tiles_of(d), (std::vector<TileSeen>{{0, 0, 1}, {63, 1, 3}}));
    EXPECT_EQ(utf8(field(d, "global_wmo_name")), "World\\wmo\\Dungeon\\Hall.wmo");

    const Dictionary placement = field(d, "global_wmo_placement");
    EXPECT_EQ(keys_of(placement),
              (std::vector<std::string>{"name_id", "unique_id", "pos", "rot", "flags", "doodad_set", "name_set"}));
    EXPECT_EQ(int64_t(field(placement, "name_id")), -1);
    EXPECT_EQ(int64_t(field(placement, "unique_id")), 77);
    const Vector3 pos = field(placement, "pos");
    // The same mapping as a map chunk's origin: x = 17066.666 - 200, y = 50, z = 17066.666 - 100.
    EXPECT_EQ(pos.x, 16866.666f);
    EXPECT_EQ(pos.y, 50.0f);
    EXPECT_EQ(pos.z, 16966.666f);
    // Degrees to radians, pi / 180 as a float. The x and z angles are plain products with it; the
    // stored 90 comes out as minus half pi, so y is not.
    const float k = 0.017453292f;
    const Vector3 rot = field(placement, "rot");
    EXPECT_EQ(rot.x, 30.0f * k);
    EXPECT_EQ(rot.y, -1.5707964f);
    EXPECT_EQ(rot.z, -45.0f * k);
    EXPECT_EQ(int64_t(field(placement, "flags")), 65535);
    EXPECT_EQ(int64_t(field(placement, "doodad_set")), 2);
    EXPECT_EQ(int64_t(field(placement, "name_set")), 3);
}

// The table has a fixed slot for each tile, so the result follows the slots and not the spec: (63,
// 1), given first, still comes after (0, 0). Bit 0 of the flags decides whether a tile is listed,
// and the whole 32-bit value is then kept as signed. So 0xFFFFFFFF gives -1, while 0x80000000 is
// skipped.
TEST_F(WdtTest, TilesFollowEntryOrderAndBitZero) {
    struct Case { const char *name; std::vector<WdtTile> stored; std::vector<TileSeen> listed; } cases[] = {
        {"corners, row by row", {{63, 1, 1}, {0, 0, 1}}, {{0, 0, 1}, {63, 1, 1}}},
        {"bit 0 clear", {{1, 1, 0x2}}, {}},
        {"other bits kept", {{2, 3, 0x3}}, {{2, 3, 3}}},
        {"flags read as signed", {{63, 63, 0xFFFFFFFFu}}, {{63, 63, -1}}},
        {"high bits without bit 0", {{4, 4, 0x80000000u}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WdtSpec desc;
        desc.tiles = c.stored;
        EXPECT_EQ(tiles_of(load(build_wdt(desc))), c.listed);
    }
}

TEST_F(WdtTest, AllTilesOfAFullMap) {
    WdtSpec desc;
    desc.tiles = ironquay::testing::all_wdt_tiles();
    const std::vector<TileSeen> tiles = tiles_of(load(build_wdt(desc)));
    ASSERT_EQ(tiles.size(), 4096u);
    // Tiles run row by row, 64 to a row: place = y * 64 + x. Place 64 is therefore (0, 1), and
    // 4095 = 63 * 64 + 63 is the last corner.
    EXPECT_EQ(tiles[64], (TileSeen{0, 1, 1}));
    EXPECT_EQ(tiles[4095], (TileSeen{63, 63, 1}));
}

TEST_F(WdtTest, MainChunks) {
    // Two MAIN chunks add up; a short one warns with its size and adds nothing.
    ByteWriter w;
    w.chunk("MPHD", wdt_header_payload(0));
    w.chunk("MAIN", wdt_main_payload({{5, 5, 1}}));
    // Filled with 0xFF so that bit 0 is set throughout: reading even a part of the short chunk
    // would add tiles and fail the comparison.
    w.chunk("MAIN", std::vector<uint8_t>(4096, 0xFF));
    w.chunk("MAIN", wdt_main_payload({{1, 0, 1}}));
    // A full table is 64 * 64 entries of 8 bytes = 32768, so this is the largest size that must
    // still be refused.
    std::vector<uint8_t> short_main(32767, 0xFF);
    w.chunk("MAIN", short_main);
    const Dictionary d = load(w.bytes);
    // (5, 5) comes before (1, 0) because tiles are added chunk by chunk. Row order holds within
    // one chunk, not across two.
    EXPECT_EQ(tiles_of(d), (std::vector<TileSeen>{{5, 5, 1}, {1, 0, 1}}));
    EXPECT_EQ(host::take_messages(), warnings({"WDTLoader: MAIN chunk too small: 4096",
                                               "WDTLoader: MAIN chunk too small: 32767"}));
}

// Calls the parse without the loader class: warnings go into the caller's list and the host's log
// stays empty, so reporting them is up to the caller. That the header is missing is known only
// after the last chunk, so its warning comes last.
TEST_F(WdtTest, TheParseReturnsItsWarningsInOrderAndReportsNothing) {
    ByteWriter w;
    w.chunk("MAIN", std::vector<uint8_t>(8, 0));
    w.chunk("MAIN", std::vector<uint8_t>(16, 0));
    ironquay::Messages messages;
    const Dictionary d = ironquay::parse_wdt(ironquay::testing::span(w.bytes), messages);
    EXPECT_EQ(keys_of(d), kFixedKeys);
    EXPECT_TRUE(host::messages().empty());
    ASSERT_EQ(messages.size(), 3u);
    const char *texts[] = {"WDTLoader: MAIN chunk too small: 8", "WDTLoader: MAIN chunk too small: 16",
                           "WDTLoader: MPHD chunk missing"};
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].channel, ironquay::Channel::warning);
        EXPECT_EQ(messages[i].text, texts[i]);
    }
}

TEST_F(WdtTest, HeaderFlags) {
    // Bit 0 sets global, bit 2 big and bit 3 sorted: 0x0D = 1 + 4 + 8 turns on all three, 0x02
    // none. The value is read as signed, so 0x80000004 becomes -2147483644, and its bit 2 still
    // counts.
    struct Case { uint32_t flags; int64_t value; bool global, big, sorted; } cases[] = {
        {0x0D, 13, true, true, true},
        {0x02, 2, false, false, false},
        {0x01, 1, true, false, false},
        {0x04, 4, false, true, false},
        {0x08, 8, false, false, true},
        {0x80000004u, int64_t(int32_t(0x80000004u)), false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        WdtSpec desc;
        desc.header_flags = c.flags;
        const Dictionary d = load(build_wdt(desc));
        EXPECT_EQ(int64_t(field(d, "flags")), c.value);
        EXPECT_EQ(bool(field(d, "has_global_wmo")), c.global);
        EXPECT_EQ(bool(field(d, "big_alpha")), c.big);
        EXPECT_EQ(bool(field(d, "sort_by_size_class")), c.sorted);
    }
    EXPECT_TRUE(host::messages().empty());
}

// A chunk below its minimum size is passed over as if it were not there, and of these four only
// the header's absence is warned about. Its 0xD would turn on three booleans if the 16 bytes were
// read, so flags of 0 show that they were not.
TEST_F(WdtTest, ShortChunksCountAsMissing) {
    ByteWriter w;
    w.chunk("MVER", {18, 0, 0});                 // 3 bytes: no version
    w.chunk("MPHD", wdt_header_payload(0xD, 16)); // 16 bytes: missing header
    w.chunk("MWMO", {});                         // empty: no name
    w.chunk("MODF", std::vector<uint8_t>(63, 1)); // under one record: no placement
    const Dictionary d = load(w.bytes);
    EXPECT_EQ(keys_of(d), kFixedKeys);
    EXPECT_EQ(int64_t(field(d, "version")), 0);
    EXPECT_EQ(int64_t(field(d, "flags")), 0);
    EXPECT_FALSE(bool(field(d, "has_global_wmo")));
    EXPECT_EQ(host::take_messages(), warnings({"WDTLoader: MPHD chunk missing"}));
}

// A repeated chunk replaces the earlier one: flags end at 8, not at 0x1 | 0x8 = 9. The 40-byte
// header is accepted, so its size is checked against a minimum and not for an exact match.
TEST_F(WdtTest, LastVersionAndHeaderWin) {
    ByteWriter w;
    w.chunk("MVER", ByteWriter().i32(17).bytes);
    w.chunk("MPHD", wdt_header_payload(0x1));
    w.chunk("MVER", ByteWriter().i32(-2).bytes);
    w.chunk("MPHD", wdt_header_payload(0x8, 40));
    w.chunk("MWMO", {'a', 0});
    // Chunks under their minimum size change nothing that came before them.
    w.chunk("MPHD", wdt_header_payload(0x4, 31));
    w.chunk("MVER", {7, 0, 0});
    w.chunk("MWMO", {});
    const Dictionary d = load(w.bytes);
    EXPECT_EQ(int64_t(field(d, "version")), -2);
    EXPECT_EQ(int64_t(field(d, "flags")), 8);
    EXPECT_EQ(utf8(field(d, "global_wmo_name")), "a");
    // The 31-byte header causes no warning here because a usable one had already been found.
    EXPECT_TRUE(host::messages().empty());
}

// The name ends at the first NUL or at the end of the chunk, whichever comes first. Each byte
// becomes the code point of the same value, so 0xE9 gives U+00E9 and is not taken as the start of
// a UTF-8 sequence.
TEST_F(WdtTest, GlobalObjectName) {
    struct Case { const char *name; std::vector<uint8_t> payload; std::u32string expected; } cases[] = {
        {"name and four NULs", {'a', '.', 'w', 'm', 'o', 0, 0, 0, 0}, U"a.wmo"},
        {"NULs only", {0, 0, 0}, U""},
        {"no NUL: ends with the chunk", {'a', 'b', 'c'}, U"abc"},
        {"first NUL ends the name", {'a', 0, 'b', 0}, U"a"},
        {"bytes are Latin-1", {'x', 0xE9, 0xFF, 0}, U"x\u00e9\u00ff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        w.chunk("MPHD", wdt_header_payload(0));
        w.chunk("MWMO", c.payload);
        w.chunk("MVER", ByteWriter().i32(18).bytes); // the name must not run on into the next chunk
        const Dictionary d = load(w.bytes);
        // A payload of NULs must still create the key, unlike a chunk with no payload, which
        // leaves it out.
        ASSERT_TRUE(d.has("global_wmo_name"));
        EXPECT_TRUE(String(field(d, "global_wmo_name")) == String(c.expected.c_str()));
    }
}

// A key takes the place of the first chunk that set it. MODF precedes MWMO here, so the placement
// leads, the reverse of the full map test. Setting a Dictionary key again replaces the value
// without moving the key, so the second name stands where the first did.
TEST_F(WdtTest, GlobalObjectKeysFollowChunkOrder) {
    WdtPlacement first, second;
    first.unique_id = 1;
    second.unique_id = 2;
    // Two records back to back in one chunk. The unique_id of 1 in the result shows that the
    // second is ignored.
    std::vector<uint8_t> two_records = wdt_placement_record(first);
    const std::vector<uint8_t> more = wdt_placement_record(second);
    two_records.insert(two_records.end(), more.begin(), more.end());

    ByteWriter w;
    w.chunk("MODF", two_records); // first record only
    w.chunk("MPHD", wdt_header_payload(0x1));
    w.chunk("MWMO", {'o', 'l', 'd', 0});
    w.chunk("MWMO", {'n', 'e', 'w', 0}); // last one wins, keeping its place
    const Dictionary d = load(w.bytes);
    EXPECT_EQ(keys_of(d), with_fixed_keys({"global_wmo_placement", "global_wmo_name"}));
    EXPECT_EQ(utf8(field(d, "global_wmo_name")), "new");
    EXPECT_EQ(int64_t(field(Dictionary(field(d, "global_wmo_placement")), "unique_id")), 1);
}

TEST_F(WdtTest, ObjectOnlyMapWithoutMain) {
    WdtSpec desc;
    desc.header_flags = 0x1;
    // With no tile table, tiles is still present as an empty list and nothing is reported, whereas
    // a missing header does give a warning.
    desc.tiles.reset();
    desc.global_wmo_name = "x.wmo";
    desc.global_wmo_placement = WdtPlacement();
    const Dictionary d = load(build_wdt(desc));
    EXPECT_TRUE(host::messages().empty());
    EXPECT_EQ(keys_of(d), with_fixed_keys({"global_wmo_name", "global_wmo_placement"}));
    EXPECT_TRUE(tiles_of(d).empty());
}

TEST_F(WdtTest, InputThatIsNoMap) {
    // Seven bytes is one short of the 8-byte chunk header. The DHPM payload is 32 bytes of 1, so
    // flags would not be 0 if a tag with its letters reversed were taken for the header.
    struct Case { const char *name; std::vector<uint8_t> bytes; } cases[] = {
        {"7 bytes", {'R', 'E', 'V', 'M', 4, 0, 0}},
        {"first chunk overruns", ByteWriter().chunk("MVER", {18, 0, 0, 0}).bytes},
        {"unknown chunks only", ByteWriter().chunk("XXXX", {1, 2, 3}).chunk("DHPM", std::vector<uint8_t>(32, 1)).bytes},
    };
    // Dropping the last byte after the chunk is written leaves a stated size of 4 with 3 bytes
    // behind it, so the version must stay 0.
    cases[1].bytes.pop_back();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Dictionary d = load(c.bytes);
        EXPECT_EQ(keys_of(d), kFixedKeys);
        EXPECT_EQ(int64_t(field(d, "version")), 0);
        EXPECT_EQ(int64_t(field(d, "flags")), 0);
        EXPECT_FALSE(bool(field(d, "big_alpha")));
        EXPECT_TRUE(tiles_of(d).empty());
        EXPECT_EQ(host::take_messages(), warnings({"WDTLoader: MPHD chunk missing"}));
    }
}

TEST_F(WdtTest, TruncatedFileKeepsTheChunksBeforeTheCut) {
    WdtSpec desc;
    desc.header_flags = 0x4;
    desc.tiles = std::vector<WdtTile>{{1, 1, 1}};
    std::vector<uint8_t> bytes = build_wdt(desc);
    // A chunk that runs past the end is dropped whole: the entry for (1, 1) is number 65 of 4096,
    // well before the cut, yet it is not listed. The "too small" warning does not appear either,
    // as it concerns chunks that are complete but short.
    bytes.resize(bytes.size() - 1); // MAIN now overruns
    const Dictionary d = load(bytes);
    EXPECT_EQ(int64_t(field(d, "version")), 18);
    EXPECT_TRUE(bool(field(d, "big_alpha")));
    EXPECT_TRUE(tiles_of(d).empty());
    EXPECT_TRUE(host::messages().empty());
}

// Having no bytes is an outcome of its own, with neither keys nor warning, where even 7 bytes give
// the fixed keys and a warning about the header.
TEST_F(WdtTest, EmptyBytesGiveEmptyDictionaryQuietly) {
    WDTLoader loader;
    EXPECT_TRUE(loader.load_wdt_from_bytes(PackedByteArray()).is_empty());
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(WdtTest, LoadFromPath) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ironquay_wdt_test";
    std::filesystem::create_directories(dir);
    // The letter outside ASCII checks that a UTF-8 path reaches the file system intact.
    const std::filesystem::path file = dir / u8"Kar\u00e9.wdt";
    WdtSpec desc;
    desc.tiles = std::vector<WdtTile>{{7, 9, 1}};
    const std::vector<uint8_t> bytes = build_wdt(desc);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    const std::filesystem::path empty_file = dir / "empty.wdt";
    std::ofstream(empty_file, std::ios::binary).close();

    WDTLoader loader;
    const std::string path = file.u8string();
    const Dictionary d = loader.load_wdt(String::utf8(path.c_str()));
    EXPECT_EQ(tiles_of(d), (std::vector<TileSeen>{{7, 9, 1}}));
    EXPECT_TRUE(host::messages().empty());

    // An existing file of zero bytes is reported just like one that is not there, although empty
    // bytes handed over directly give no warning.
    for (const std::string &missing : {(dir / "missing.wdt").u8string(), empty_file.u8string()}) {
        SCOPED_TRACE(missing);
        EXPECT_TRUE(loader.load_wdt(String::utf8(missing.c_str())).is_empty());
        EXPECT_EQ(host::take_messages(),
                  (std::vector<host::Message>{{"warning", "WDTLoader: cannot open file: " + missing}}));
    }
    // Reached after failed checks too, because this test uses EXPECT and not ASSERT.
    std::filesystem::remove_all(dir);
}

} // namespace
