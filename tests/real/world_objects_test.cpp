// The real world objects through WMOLoader: what their sources assert of the roots and groups, the messages
// of a whole load (the inn's source holds only two of its eleven group files), and the group files alone.
#include "real/real_files.h"
#include "wmo/wmo_loader.h"

using namespace godot;
using namespace ironquay::real;
using ironquay::testing::gstr;
using ironquay::testing::utf8;

namespace {

using RealWorldObjects = RealFiles;

Dictionary load_wmo(const fs::path &path) {
    Ref<WMOLoader> loader;
    loader.instantiate();
    return loader->load_wmo(gstr(path.string()));
}

TEST_F(RealWorldObjects, WholeObjectsLoadWithTheirCountsAndOnlyTheMissingGroupsWarned) {
    struct Case {
        const char *root;
        int64_t materials, groups, doodad_sets, doodads;
        std::vector<int> present_groups;
    };
    const Case cases[] = {{"wmo/trolltent.wmo", 3, 1, 1, 0, {0}}, {"wmo/inn.wmo", 22, 11, 4, 863, {0, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root);
        const std::string root = real_file(c.root).string();
        const Dictionary wmo = load_wmo(real_file(c.root));
        std::vector<Message> expected;
        const std::string stem = root.substr(0, root.size() - 4);
        for (int g = 0; g < c.groups; ++g) {
            if (std::find(c.present_groups.begin(), c.present_groups.end(), g) != c.present_groups.end()) continue;
            char number[16];
            std::snprintf(number, sizeof number, "_%03d.wmo", g);
            expected.push_back({"warning", "WMOLoader: group not found: " + stem + number});
        }
        expected.push_back({"print", "WMOLoader: loaded " + std::to_string(c.groups) + " groups from " + root});
        EXPECT_EQ(taken(), expected);

        EXPECT_EQ(Array(wmo["materials"]).size(), c.materials);
        EXPECT_EQ(Array(wmo["doodad_sets"]).size(), c.doodad_sets);
        EXPECT_EQ(Array(wmo["doodad_placements"]).size(), c.doodads);
        const Array groups = wmo["groups"];
        ASSERT_EQ(groups.size(), c.groups);
        for (int g = 0; g < c.groups; ++g) {
            const bool present = std::find(c.present_groups.begin(), c.present_groups.end(), g) != c.present_groups.end();
            EXPECT_EQ(Dictionary(groups[g]).is_empty(), !present) << g;
        }
    }
}

TEST_F(RealWorldObjects, RootsHaveTheValuesTheirSourcesAssert) {
    const Dictionary inn = load_wmo(real_file("wmo/inn.wmo"));
    // Material 0 has one texture, a wall under DUNGEONS\TEXTURES\WALLS\ (its second texture's offset names the
    // padding after it, an empty name).
    const Dictionary material = Array(inn["materials"])[0];
    const PackedStringArray textures = inn["textures"];
    std::vector<std::string> names;
    for (const char *key : {"texture0", "texture1", "texture2"}) {
        const int64_t texture = material[key];
        if (texture < 0) continue;
        ASSERT_LT(texture, textures.size()) << key;
        if (!utf8(textures[texture]).empty()) names.push_back(utf8(textures[texture]));
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(int64_t(material["texture0"]), 0);
    EXPECT_EQ(names[0].rfind("DUNGEONS\\TEXTURES\\WALLS\\", 0), 0u) << names[0];
    EXPECT_EQ(names[0].substr(names[0].size() - 12), "_WALL_01.BLP") << names[0];
    // trolltent: one doodad set and no doodads in it.
    const Dictionary tent = load_wmo(real_file("wmo/trolltent.wmo"));
    const Dictionary set = Array(tent["doodad_sets"])[0];
    EXPECT_EQ(int64_t(set["count"]), 0);
}

TEST_F(RealWorldObjects, GroupFilesHaveTheValuesTheirSourcesAssert) {
    struct FirstBatch {
        int64_t index_start, index_count, vertex_start, vertex_count, material_id, flags;
    };
    struct Case {
        const char *group;
        int64_t vertices, indices, batches, colors;
        std::optional<FirstBatch> first; // where the source gives it
    };
    const Case cases[] = {
        {"wmo/trolltent_000.wmo", 1268, 3684, 3, -1, std::nullopt},
        // Batch 0: index start 0, 132 indices, vertices 0 to 69, material 6, flags 0; no vertex colours.
        {"wmo/inn_000.wmo", 2759, -1, 13, 0, FirstBatch{0, 132, 0, 70, 6, 0}},
        // Batch 0: 453 indices, vertices 0 to 122, material 6; a colour a vertex.
        {"wmo/inn_003.wmo", 2310, -1, 13, 2310, FirstBatch{0, 453, 0, 123, 6, 0}},
    };
    Ref<WMOLoader> loader;
    loader.instantiate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        const Dictionary group = loader->load_group(gstr(real_file(c.group).string()));
        EXPECT_TRUE(taken().empty());
        const PackedVector3Array vertices = group["vertices"];
        const PackedInt32Array indices = group["indices"];
        EXPECT_EQ(vertices.size(), c.vertices);
        EXPECT_EQ(PackedVector3Array(group["normals"]).size(), c.vertices);
        EXPECT_EQ(PackedVector2Array(group["uvs"]).size(), c.vertices);
        if (c.indices >= 0) {
            EXPECT_EQ(indices.size(), c.indices);
        }
        if (c.colors >= 0) {
            EXPECT_EQ(PackedColorArray(group["colors"]).size(), c.colors);
        }
        for (int64_t i = 0; i < indices.size(); ++i) ASSERT_LT(indices[i], vertices.size()) << i;
        const Array batches = group["batches"];
        EXPECT_EQ(batches.size(), c.batches);
        // The batches follow one another from the first index, each within its stated vertex range; the
        // triangles after the last batch are drawn by none (collision only).
        int64_t next = 0;
        for (int64_t b = 0; b < batches.size(); ++b) {
            const Dictionary batch = batches[b];
            const int64_t start = batch["index_start"], count = batch["index_count"];
            const int64_t first = batch["vertex_start"], span = batch["vertex_count"];
            EXPECT_EQ(start, next) << b;
            next = start + count;
            for (int64_t i = start; i < start + count && i < indices.size(); ++i) {
                ASSERT_GE(indices[i], first) << b;
                ASSERT_LT(indices[i], first + span) << b;
            }
        }
        EXPECT_LE(next, indices.size());
        if (!c.first) continue;
        const Dictionary batch = batches[0];
        const std::pair<const char *, int64_t> kFirst[] = {
            {"index_start", c.first->index_start},   {"index_count", c.first->index_count},
            {"vertex_start", c.first->vertex_start}, {"vertex_count", c.first->vertex_count},
            {"material_id", c.first->material_id},   {"flags", c.first->flags}};
        for (const auto &[key, value] : kFirst) EXPECT_EQ(int64_t(batch[key]), value) << key;
    }
}

} // namespace
