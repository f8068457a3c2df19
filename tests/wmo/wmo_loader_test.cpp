/*
 * Exercises the loader that joins a root file with its numbered group files, using objects written
 * to a scratch directory or passed as byte arrays. Groups are told apart by their vertex counts,
 * and the host message log is compared whole, so an extra, absent or reordered message fails a
 * test. Loading a complete object from disk reports its outcome; loading one readable file, or
 * working from bytes, stays silent. A group that cannot be loaded leaves an empty dictionary in
 * its slot, which keeps later groups at their own index.
 */
#include "wmo/wmo_loader.h"
#include "wmo/wmo_object.h"

#include "host/host.hpp"
#include "writers/byte_writer.h"
#include "support/writer_names.h"
#include "wmo_test_util.h"

#include <gtest/gtest.h>

using namespace godot;
using namespace ironquay;
using namespace ironquay::testing;

namespace {

using Log = std::vector<host::Message>;

// Order matters, and "groups" has to stay last: the test of load_root drops the final entry to get
// the keys of a root alone.
const std::vector<std::string> kObjectKeys = {"textures", "materials", "doodad_sets", "doodad_placements", "groups"};

class WmoLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        loader.instantiate();
        // Cleared after the loader is created, so a test's log starts with its own calls.
        host::clear_messages();
    }
    Ref<WMOLoader> loader;
    ScratchDir dir;
};

// The count is just what the header declares; callers choose separately which group files exist,
// so the two can disagree.
Bytes root_with_groups(uint32_t count) {
    WmoRootBuilder root;
    root.texture("wall.blp");
    root.doodad("torch.m2", WmoDoodadSpec{});
    root.group_count(count);
    return root.build();
}

// The number of vertices serves as a label that shows which group ended up in which slot.
Bytes group_with_vertices(int n) {
    WmoGroupBuilder g;
    for (int i = 0; i < n; ++i) g.vertex(float(i), 0, 0);
    return g.build();
}

int64_t vertex_count(const Dictionary &group) { return as<PackedVector3Array>(field(group, "vertices")).size(); }

} // namespace

// The index is padded to at least three digits and grows beyond that, as 1000 shows. Names of five
// bytes or more lose a final ".wmo", so "a.wmo" is the shortest case here that is shortened.
TEST(WmoGroupPath, NamesGroupsNextToTheRoot) {
    const struct {
        const char *root;
        uint32_t index;
        const char *group;
    } cases[] = {
        {"/data/castle.wmo", 0, "/data/castle_000.wmo"},
        {"/data/castle.wmo", 2, "/data/castle_002.wmo"},
        {"/data/castle.wmo", 1000, "/data/castle_1000.wmo"},
        {"/data/CASTLE.WMO", 7, "/data/CASTLE.WMO_007.wmo"}, // only the lower-case ending is dropped
        {"castle", 12, "castle_012.wmo"},
        {"a.wmo", 0, "a_000.wmo"},
        {".wmo", 0, ".wmo_000.wmo"}, // shorter than five bytes: kept
        {"/x/Ch\xC3\xA2teau.wmo", 1, "/x/Ch\xC3\xA2teau_001.wmo"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wmo_group_path(c.root, c.index), c.group) << c.root;
    }
}

TEST_F(WmoLoaderTest, LoadsEveryGroupAndWarnsAboutMissingOnes) {
    const std::string root_path =
        write_wmo_object(dir.str(), "castle", root_with_groups(3), {group_with_vertices(2), {}, group_with_vertices(5)});
    const Dictionary wmo = loader->load_wmo(gstr(root_path));

    EXPECT_EQ(keys_of(wmo), kObjectKeys);
    EXPECT_EQ(utf8(as<PackedStringArray>(field(wmo, "textures"))[0]), "wall.blp");
    EXPECT_EQ(utf8(field(dict_item(wmo, "doodad_placements", 0), "name")), "torch.m2");
    const Array groups = field(wmo, "groups");
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(vertex_count(groups[0]), 2);
    EXPECT_TRUE(as<Dictionary>(groups[1]).is_empty());
    EXPECT_EQ(vertex_count(groups[2]), 5);
    // The warning for the gap precedes the summary, and the summary still says 3 because it counts
    // slots, not groups that were found.
    EXPECT_EQ(host::take_messages(),
              (Log{{"warning", "WMOLoader: group not found: " + dir.str() + "/castle_001.wmo"},
                        {"print", "WMOLoader: loaded 3 groups from " + root_path}}));
}

TEST_F(WmoLoaderTest, UpperCaseRootKeepsItsEndingInGroupNames) {
    const std::string root_path = dir.str() + "/KEEP.WMO";
    write_wmo_file(root_path, root_with_groups(1));
    // The group name is built on the full root name, giving KEEP.WMO_000.wmo.
    write_wmo_file(root_path + "_000.wmo", group_with_vertices(4));
    const Dictionary wmo = loader->load_wmo(gstr(root_path));
    EXPECT_EQ(vertex_count(dict_item(wmo, "groups", 0)), 4);
    EXPECT_EQ(host::take_messages(), (Log{{"print", "WMOLoader: loaded 1 groups from " + root_path}}));
}

TEST_F(WmoLoaderTest, ShortHeaderMeansNoGroups) {
    ByteWriter root;
    // The header is too short to be used. Its bytes are all 0xFF so that a count read from it
    // anyway would be huge and log an error instead of "loaded 0 groups". The group file beside it
    // must be left alone.
    root.chunk("MOHD", Bytes(60, 0xFF));
    const std::string root_path = write_wmo_object(dir.str(), "short", root.bytes, {group_with_vertices(1)});
    const Dictionary wmo = loader->load_wmo(gstr(root_path));
    EXPECT_EQ(keys_of(wmo), kObjectKeys);
    EXPECT_EQ(as<Array>(field(wmo, "groups")).size(), 0);
    EXPECT_EQ(host::take_messages(), (Log{{"print", "WMOLoader: loaded 0 groups from " + root_path}}));
}

TEST_F(WmoLoaderTest, ImplausibleGroupCountIsRefusedWithoutTryingGroupFiles) {
    // The first value above the limit and the largest possible one. The second must also be
    // printed as unsigned, 4294967295 and not -1.
    for (uint32_t count : {kWmoMaxGroupCount + 1, 0xFFFFFFFFu}) {
        const std::string root_path = write_wmo_object(dir.str(), "huge", root_with_groups(count), {});
        const Dictionary wmo = loader->load_wmo(gstr(root_path));
        EXPECT_EQ(keys_of(wmo), kObjectKeys);
        EXPECT_EQ(as<Array>(field(wmo, "groups")).size(), 0);
        // Refusing the count costs just the groups; the rest of the root is still returned.
        EXPECT_EQ(as<Array>(field(wmo, "doodad_placements")).size(), 1);
        // A single error is expected: no warning per absent group and no closing "loaded" line.
        EXPECT_EQ(host::take_messages(),
                  (Log{{"error", "WMOLoader: group count too large: " + std::to_string(count)}}));
    }
}

TEST_F(WmoLoaderTest, UnreadableFilesAreErrors) {
    const std::string missing = dir.str() + "/missing.wmo";
    const std::string empty = dir.str() + "/empty.wmo";
    // A file of zero bytes is treated like one that does not exist.
    write_wmo_file(empty, {});
    for (const std::string &path : {missing, empty}) {
        const String p = gstr(path);
        EXPECT_TRUE(loader->load_wmo(p).is_empty());
        EXPECT_TRUE(loader->load_root(p).is_empty());
        EXPECT_TRUE(loader->load_group(p).is_empty());
        // One message per call, in call order; load_wmo is the one that says "root".
        EXPECT_EQ(host::take_messages(), (Log{{"error", "WMOLoader: cannot read root " + path},
                                                   {"error", "WMOLoader: cannot read " + path},
                                                   {"error", "WMOLoader: cannot read " + path}}));
    }
}

TEST_F(WmoLoaderTest, SingleFilesLoadQuietly) {
    const std::string root_path =
        write_wmo_object(dir.str(), "single", root_with_groups(1), {group_with_vertices(3)});
    const Dictionary root = loader->load_root(gstr(root_path));
    // The root declares one group, yet load_root returns no "groups" key, not even an empty one.
    EXPECT_EQ(keys_of(root), (std::vector<std::string>(kObjectKeys.begin(), kObjectKeys.end() - 1)));
    const Dictionary group = loader->load_group(gstr(dir / "single_000.wmo"));
    EXPECT_EQ(vertex_count(group), 3);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(WmoLoaderTest, FromBytesTakesRootAndGroupsInOrder) {
    Array groups;
    groups.push_back(packed(group_with_vertices(2)));
    groups.push_back(PackedByteArray());
    groups.push_back(packed(group_with_vertices(1)));
    // The root declares 99 groups but three are passed: the length of the array decides, and the
    // difference is not reported.
    const Dictionary wmo = loader->load_wmo_from_bytes(packed(root_with_groups(99)), groups);
    EXPECT_EQ(keys_of(wmo), kObjectKeys);
    const Array out = field(wmo, "groups");
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(vertex_count(out[0]), 2);
    EXPECT_TRUE(as<Dictionary>(out[1]).is_empty());
    EXPECT_EQ(vertex_count(out[2]), 1);

    const Dictionary no_root = loader->load_wmo_from_bytes(PackedByteArray(), groups);
    // Without root bytes the root's keys are absent altogether, while the groups are still parsed.
    EXPECT_EQ(keys_of(no_root), (std::vector<std::string>{"groups"}));
    EXPECT_EQ(as<Array>(field(no_root, "groups")).size(), 3);
    EXPECT_TRUE(host::messages().empty());
}

// Elements of the groups array need not be byte arrays. The first two hold the same group in other
// array types and must parse to its three vertices; the remaining four convert to empty bytes and
// so give empty dictionaries, without shifting positions or logging anything.
TEST_F(WmoLoaderTest, FromBytesConvertsElementsByTheEngineRules) {
    const Bytes group = group_with_vertices(3);
    Array as_ints; // an Array converts element by element
    for (uint8_t b : group) as_ints.push_back(static_cast<int64_t>(b));
    PackedInt32Array as_int32; // so does another packed type
    for (uint8_t b : group) as_int32.push_back(b);

    Array elements;
    elements.push_back(as_ints);
    elements.push_back(as_int32);
    elements.push_back(static_cast<int64_t>(7));          // non-array values give an empty array
    // A string is not taken as raw bytes, even one that spells a chunk tag.
    elements.push_back(String("MOGP"));
    elements.push_back(Dictionary());
    elements.push_back(Variant());
    const Array out = field(loader->load_wmo_from_bytes(PackedByteArray(), elements), "groups");
    ASSERT_EQ(out.size(), 6);
    EXPECT_EQ(vertex_count(out[0]), 3);
    EXPECT_EQ(vertex_count(out[1]), 3);
    for (int i = 2; i < 6; ++i) EXPECT_TRUE(as<Dictionary>(out[i]).is_empty()) << i;
    EXPECT_TRUE(host::messages().empty());
}
