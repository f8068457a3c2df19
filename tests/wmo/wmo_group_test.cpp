/*
 * Builds group files in memory, chunk by chunk, and checks the dictionary that parse_wmo_group
 * makes of them. The tests pin down the axis mapping, the signedness of fields, the key order and
 * how repeated, partial, unknown or overrunning sub-chunks are treated. Most inputs come from
 * WmoGroupBuilder; where the exact payload length matters, raw bytes are supplied instead. Liquid
 * gets its own tests because its key appears only if the declared grid fits the payload.
 */
#include "wmo/wmo_group.h"

#include "writers/byte_writer.h"
#include "support/writer_names.h"
#include "wmo_test_util.h"

#include <gtest/gtest.h>

using namespace godot;
using namespace ironquay;
using namespace ironquay::testing;

namespace {

// Expected key order as well as content, since the tests compare this with keys_of as a sequence.
// These keys are present even when their arrays are empty; "liquid" is added in front when there
// is one.
const std::vector<std::string> kGroupKeys = {"vertices", "normals", "uvs", "colors", "indices", "batches"};

// Wraps a payload as it stands, so a test can choose the exact length of the group header.
Bytes group_file(const Bytes &mogp_payload) {
    ByteWriter w;
    w.chunk("MVER", {17, 0, 0, 0}).chunk("MOGP", mogp_payload);
    return w.bytes;
}

Bytes f32s(std::initializer_list<float> values) {
    ByteWriter w;
    for (float v : values) w.f32(v);
    return w.bytes;
}

// The counts agree with the data: 3 x 2 vertices need six heights and 2 x 1 tiles need two tile
// bytes. The material id 0xFFFE would turn into -2 if it were read as a signed 16-bit value.
WmoLiquidSpec small_liquid() {
    WmoLiquidSpec l;
    l.xverts = 3;
    l.yverts = 2;
    l.xtiles = 2;
    l.ytiles = 1;
    l.corner = {1, 2, 3};
    l.material_id = 0xFFFE;
    l.heights = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
    l.tiles = {0x0F, 0x88};
    return l;
}

} // namespace

TEST(WmoGroup, FullGroupValuesMappingAndKeyOrder) {
    WmoGroupBuilder g;
    g.vertex(1, 2, 3).vertex(-4, 5, 0.25f);
    g.normal(0, 0, 1).normal(1, 0, 0);
    g.uv(0.25f, -1.0f).uv(2, 3);
    g.color_bgra(0, 128, 255, 64).color_bgra(255, 255, 255, 255);
    g.triangle(1, 0, 65535);
    WmoBatchSpec b;
    // A negative start shows that this field is read as signed, while the count of 65535 below
    // must stay positive.
    b.index_start = -3;
    b.index_count = 65535;
    b.first_vertex = 10;
    // The last vertex is inclusive, so equal ends describe one vertex: 10 - 10 + 1 = 1.
    b.last_vertex = 10;
    b.flags = 0x81;
    b.material_id = 200;
    g.batch(b);
    const Dictionary group = parse_wmo_group(span(g.build()));

    EXPECT_EQ(keys_of(group), kGroupKeys);
    const PackedVector3Array v = field(group, "vertices");
    ASSERT_EQ(v.size(), 2);
    // File (x, y, z) becomes (-y, z, -x), so (1, 2, 3) turns into (-2, 3, -1). Normals go through
    // the same mapping; texture coordinates are passed on unchanged.
    EXPECT_EQ(v[0], Vector3(-2, 3, -1));
    EXPECT_EQ(v[1], Vector3(-5, 0.25f, 4));
    const PackedVector3Array n = field(group, "normals");
    ASSERT_EQ(n.size(), 2);
    EXPECT_EQ(n[0], Vector3(0, 1, 0));
    EXPECT_EQ(n[1], Vector3(0, 0, -1));
    const PackedVector2Array uv = field(group, "uvs");
    ASSERT_EQ(uv.size(), 2);
    EXPECT_EQ(uv[0], Vector2(0.25f, -1.0f));
    const PackedColorArray c = field(group, "colors");
    ASSERT_EQ(c.size(), 2);
    // Stored as blue, green, red, alpha: the bytes 0, 128, 255, 64 come out with red 1.0 and blue
    // 0.0.
    EXPECT_EQ(c[0], Color(1.0f, 128 / 255.0f, 0.0f, 64 / 255.0f));
    EXPECT_EQ(c[1], Color(1, 1, 1, 1));
    const PackedInt32Array idx = field(group, "indices");
    ASSERT_EQ(idx.size(), 3);
    EXPECT_EQ(idx[0], 1); // stored order, no corner swap
    EXPECT_EQ(idx[1], 0);
    EXPECT_EQ(idx[2], 65535);

    const Dictionary batch = dict_item(group, "batches", 0);
    EXPECT_EQ(keys_of(batch), (std::vector<std::string>{"index_start", "index_count", "vertex_start", "vertex_count",
                                                         "material_id", "flags"}));
    EXPECT_EQ(int64_t(field(batch, "index_start")), -3);
    EXPECT_EQ(int64_t(field(batch, "index_count")), 65535);
    EXPECT_EQ(int64_t(field(batch, "vertex_start")), 10);
    EXPECT_EQ(int64_t(field(batch, "vertex_count")), 1);
    // 200 and the flags 0x81 both exceed 127, so reading either as a signed byte would show up as
    // a negative number.
    EXPECT_EQ(int64_t(field(batch, "material_id")), 200);
    EXPECT_EQ(int64_t(field(batch, "flags")), 0x81);
}

TEST(WmoGroup, MissingOrShortGroupChunkGivesEmptyDictionary) {
    EXPECT_TRUE(parse_wmo_group(ByteSpan()).is_empty());
    ByteWriter no_mogp;
    no_mogp.chunk("MVER", {17, 0, 0, 0}).chunk("MOVT", f32s({1, 2, 3}));
    EXPECT_TRUE(parse_wmo_group(span(no_mogp.bytes)).is_empty());
    // The group header takes 68 bytes. One byte less gives an empty dictionary, while exactly 68
    // with no sub-chunks gives the full set of keys with empty arrays.
    EXPECT_TRUE(parse_wmo_group(span(group_file(Bytes(67, 0)))).is_empty());

    const Dictionary bare = parse_wmo_group(span(group_file(Bytes(68, 0))));
    EXPECT_EQ(keys_of(bare), kGroupKeys);
    for (const char *key : {"vertices", "normals", "uvs", "colors", "indices"}) {
        EXPECT_EQ(as<Array>(field(bare, key)).size(), 0) << key; // packed arrays convert element-wise
    }
    EXPECT_EQ(as<Array>(field(bare, "batches")).size(), 0);
}

TEST(WmoGroup, OnlyTheFirstGroupChunkIsRead) {
    WmoGroupBuilder first, second;
    first.vertex(1, 2, 3);
    second.vertex(4, 5, 6).vertex(7, 8, 9);
    ByteWriter w;
    w.chunk("MOGP", first.mogp_payload()).chunk("MOGP", second.mogp_payload());
    EXPECT_EQ(as<PackedVector3Array>(field(parse_wmo_group(span(w.bytes)), "vertices")).size(), 1);
}

// The first call on the builder sets up one entry of several streams, and the sub-chunks added
// afterwards compete with them. Vertex, coordinate and index data are replaced by the later chunk,
// whereas batches are appended to those already read.
TEST(WmoGroup, LaterStreamsReplaceBatchesAccumulateAndPartialRecordsAreDropped) {
    WmoGroupBuilder g;
    g.uv(1, 1).vertex(1, 1, 1).batch(WmoBatchSpec{}).index(7);
    WmoBatchSpec b;
    b.material_id = 5;
    Bytes batch_and_a_half = wmo_batch_record(b);
    // One whole 24-byte record and 23 bytes of a second: just the first may be added, which makes
    // two batches with the builder's own.
    batch_and_a_half.resize(24 + 23);
    g.subchunk("MOTV", f32s({5, 6, 7, 8}));
    // Positions take 12 bytes, so 25 bytes hold two and the odd byte is dropped.
    g.subchunk("MOVT", Bytes(25, 0)); // two whole vertices
    g.subchunk("MOBA", batch_and_a_half);
    g.subchunk("MOVI", {});           // an empty later chunk still replaces
    // Three bytes are less than one four-byte colour, so the result has none.
    g.subchunk("MOCV", {1, 2, 3});
    g.subchunk("XXXX", Bytes(5, 0xAB)); // unknown sub-chunks are stepped over
    // Placed after the unknown chunk, so the single normal proves that the walk carried on past
    // it.
    g.subchunk("MONR", f32s({0, 0, 1}));
    const Dictionary group = parse_wmo_group(span(g.build()));

    const PackedVector2Array uv = field(group, "uvs");
    ASSERT_EQ(uv.size(), 2);
    EXPECT_EQ(uv[0], Vector2(5, 6));
    EXPECT_EQ(as<PackedVector3Array>(field(group, "vertices")).size(), 2);
    EXPECT_EQ(as<PackedInt32Array>(field(group, "indices")).size(), 0);
    EXPECT_EQ(as<PackedColorArray>(field(group, "colors")).size(), 0);
    EXPECT_EQ(as<PackedVector3Array>(field(group, "normals")).size(), 1);
    const Array batches = field(group, "batches");
    ASSERT_EQ(batches.size(), 2);
    EXPECT_EQ(int64_t(field(dict_item(group, "batches", 1), "material_id")), 5);
}

TEST(WmoGroup, SubChunkRunningPastTheGroupEndsTheWalk) {
    WmoGroupBuilder g;
    g.vertex(1, 2, 3);
    Bytes payload = g.mogp_payload();
    ByteWriter overrun;
    // The tag is written raw, in the reversed byte order used on disk. It claims 100 bytes but two
    // follow, so the sub-chunk is dropped whole and those two bytes do not become an index.
    overrun.raw("IVOM", 4).u32(100).u16(1);
    payload.insert(payload.end(), overrun.bytes.begin(), overrun.bytes.end());
    // A chunk after the group does not rescue the walk inside it.
    ByteWriter w;
    w.chunk("MOGP", payload).chunk("MOVI", {1, 0});
    const Dictionary group = parse_wmo_group(span(w.bytes));
    EXPECT_EQ(keys_of(group), kGroupKeys);
    EXPECT_EQ(as<PackedVector3Array>(field(group, "vertices")).size(), 1);
    EXPECT_EQ(as<PackedInt32Array>(field(group, "indices")).size(), 0);
}

TEST(WmoGroup, LiquidFieldsAndKeyOrder) {
    WmoGroupBuilder g;
    g.vertex(1, 2, 3).liquid(small_liquid());
    const Dictionary group = parse_wmo_group(span(g.build()));
    // The liquid key comes first although the builder is given the vertex before the liquid.
    std::vector<std::string> keys = {"liquid"};
    keys.insert(keys.end(), kGroupKeys.begin(), kGroupKeys.end());
    EXPECT_EQ(keys_of(group), keys);

    const Dictionary liquid = field(group, "liquid");
    EXPECT_EQ(keys_of(liquid), (std::vector<std::string>{"xverts", "yverts", "xtiles", "ytiles", "corner",
                                                          "material_id", "unit_size", "heights", "tiles"}));
    EXPECT_EQ(int64_t(field(liquid, "xverts")), 3);
    EXPECT_EQ(int64_t(field(liquid, "yverts")), 2);
    EXPECT_EQ(int64_t(field(liquid, "xtiles")), 2);
    EXPECT_EQ(int64_t(field(liquid, "ytiles")), 1);
    EXPECT_EQ(as<Vector3>(field(liquid, "corner")), Vector3(1, 2, 3)); // not mapped
    EXPECT_EQ(int64_t(field(liquid, "material_id")), 0xFFFE);
    EXPECT_EQ(field(liquid, "unit_size").get_type(), Variant::FLOAT);
    // The expected value is a float widened to double; a double literal of the same digits would
    // not compare equal.
    EXPECT_EQ(double(field(liquid, "unit_size")), double(4.1666665f));
    const PackedFloat32Array heights = field(liquid, "heights");
    ASSERT_EQ(heights.size(), 6);
    EXPECT_EQ(heights[0], 0.5f);
    EXPECT_EQ(heights[5], 5.5f);
    const PackedByteArray tiles = field(liquid, "tiles");
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[0], 0x0F);
    EXPECT_EQ(tiles[1], 0x88);
}

// A grid needs 30 header bytes, 8 per vertex and 1 per tile. For 9 x 9 vertices and 8 x 8 tiles
// that is 30 + 648 + 64 = 742, hence the pair of cases at 742 and 741. Surplus bytes are accepted,
// but a zero dimension is refused even if the payload is large enough.
TEST(WmoGroup, LiquidIsReadOnlyWhenItsDeclaredGridFits) {
    const auto header = [](uint32_t xv, uint32_t yv, uint32_t xt, uint32_t yt) {
        ByteWriter w;
        // Four 32-bit counts and 14 zero bytes make up the 30-byte header.
        w.u32(xv).u32(yv).u32(xt).u32(yt).zeros(14);
        return w.bytes;
    };
    // In the wrapping case 2^31 x 2^30 x 8 is 2^64, so a wrapped sum would be 30 + 0 + 1 = 31,
    // exactly the size given. In the huge tile case the product wraps to 1 in 32 bits, and 30 + 8
    // + 1 = 39 would seem to fit in 64.
    const struct {
        const char *what;
        uint32_t xv, yv, xt, yt;
        size_t size;
        bool liquid;
    } cases[] = {
        {"exact size", 9, 9, 8, 8, 742, true},
        {"one byte short", 9, 9, 8, 8, 741, false},
        {"larger payload", 9, 9, 8, 8, 800, true},
        {"zero x vertices", 0, 9, 8, 8, 742, false},
        {"zero y tiles", 9, 9, 8, 0, 742, false},
        {"header only", 1, 1, 1, 1, 30, false},
        {"short header", 0, 0, 0, 0, 29, false},
        // 8 x xv x yv wraps to 0 in 64 bits; the grid must still be refused.
        {"wrapping vertex grid", 0x80000000u, 0x40000000u, 1, 1, 31, false},
        {"huge tile grid", 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 64, false},
    };
    for (const auto &c : cases) {
        Bytes mliq = header(c.xv, c.yv, c.xt, c.yt);
        // Resizing pads the grid with zeros or, for the 29-byte case, cuts into the header itself.
        mliq.resize(c.size, 0);
        WmoGroupBuilder g;
        g.subchunk("MLIQ", mliq);
        const Dictionary group = parse_wmo_group(span(g.build()));
        EXPECT_EQ(group.has("liquid"), c.liquid) << c.what;
        EXPECT_EQ(keys_of(group).size(), c.liquid ? 7u : 6u) << c.what;
    }
}

TEST(WmoGroup, LaterValidLiquidReplacesAndInvalidOneIsIgnored) {
    WmoLiquidSpec second = small_liquid();
    second.material_id = 9;
    Bytes invalid = wmo_liquid_payload(small_liquid());
    // One byte short of its declared grid, so this third chunk has to be refused.
    invalid.pop_back();
    WmoGroupBuilder g;
    g.liquid(small_liquid()).vertex(0, 0, 0);
    g.subchunk("MLIQ", wmo_liquid_payload(second)).subchunk("MLIQ", invalid);
    const Dictionary group = parse_wmo_group(span(g.build()));
    EXPECT_EQ(keys_of(group).front(), "liquid");
    // The id 9 belongs to the second chunk. The first and the refused third both carry 0xFFFE, so
    // keeping the first or accepting the third would be noticed.
    EXPECT_EQ(int64_t(field(as<Dictionary>(field(group, "liquid")), "material_id")), 9);
}
