// The skin stage: finding and checking the skin file, the index list, batches and billboard marks.
#include "m2_test_util.h"

#include "model/m2_model.h"
#include "model/m2_skin.h"

using namespace godot;
using namespace ironquay;
using namespace ironquay::testing;

namespace {

// Each test starts with the host's recorded messages cleared, so nothing logged by an earlier test
// can carry over into the next.
class M2SkinTest : public ::testing::Test {
protected:
    void SetUp() override { host::clear_messages(); }
};

TEST_F(M2SkinTest, SkinPathReplacesTheLastDotOfThePath) {
    // The dot is looked for in the whole path, not in the file name alone: "dir.old/model" is cut
    // inside its directory and gives "dir00.skin". With no dot, "00.skin" is appended to the path
    // as it stands.
    const std::pair<const char *, const char *> cases[] = {
        {"models/wolf.m2", "models/wolf00.skin"},
        {"models/wolf", "models/wolf00.skin"},
        {"dir.old/model", "dir00.skin"},
        {"Creature/Wolf.Old/Wolf.M2", "Creature/Wolf.Old/Wolf00.skin"},
    };
    for (const auto &[model, skin] : cases) EXPECT_EQ(skin_path_for(model), skin) << model;
}

TEST_F(M2SkinTest, BadSkinFilesLeaveTheModelWithoutIndicesOrBatches) {
    const std::vector<uint8_t> good = SkinFile::single_batch(3, {0, 1, 2}).build();
    // At 47 bytes the header is incomplete, and that is reported with the "not found" warning, not
    // the "invalid" one.
    std::vector<uint8_t> short_skin(good.begin(), good.begin() + 47);
    std::vector<uint8_t> wrong_magic = good;
    wrong_magic[0] = 'N';
    std::vector<uint8_t> cut_triangles = good;
    const RawRef tris = read_raw_ref(good, skin_ref::kTriangles);
    // The count stays at three, but the offset now leaves two bytes before the end: room for one
    // 16-bit index, not three.
    patch_ref(cut_triangles, skin_ref::kTriangles, tris.count, uint32_t(good.size()) - 2);
    std::vector<uint8_t> no_batches = good;
    patch_ref(no_batches, skin_ref::kBatches, 0, 0);

    struct Case {
        const char *what;
        const std::vector<uint8_t> *skin; // null: no skin file at all
        const char *warning;              // null: nothing reported
    };
    const Case cases[] = {
        {"missing", nullptr, "M2Loader: skin file not found: "},
        {"shorter than its header", &short_skin, "M2Loader: skin file not found: "},
        {"wrong magic", &wrong_magic, "M2Loader: skin file missing or invalid: "},
        {"triangles past the end", &cut_triangles, nullptr},
        {"no batches", &no_batches, nullptr},
    };
    for (const Case &c : cases) {
        // A new directory for each case keeps the skin written by one case from being found by
        // another.
        const ScratchDir dir;
        const std::string model = dir / "wolf.m2";
        write_m2_bytes(model, triangle_model().build());
        if (c.skin) write_m2_bytes(dir / "wolf00.skin", *c.skin);
        const M2Result r = load_m2_files(model, false);
        EXPECT_EQ(Array(r.model["indices"]).size(), 0) << c.what;
        EXPECT_EQ(Array(r.model["batches"]).size(), 0) << c.what;
        // A bad skin costs the model its indices and batches only; its three vertices must still
        // arrive.
        EXPECT_EQ(Array(r.model["vertices"]).size(), 3) << c.what;
        // The whole log is compared, so a case with a null warning also proves that nothing was
        // reported.
        std::vector<host::Message> expected;
        if (c.warning) expected.push_back({"warning", c.warning + dir / "wolf00.skin"});
        EXPECT_EQ(log_of(r.messages), expected) << c.what;
    }
}

TEST_F(M2SkinTest, TrianglesSwapTheirLastTwoCornersThroughTheVertexLookup) {
    SkinFile s = SkinFile::single_batch(0, {0, 1, 2, 2, 1, 0, 1}); // index count 7: the seventh is ignored
    s.vertex_lookup = {10, 11, 12}; // not compared with the model's three vertices
    const Dictionary d = parse(triangle_model(), s, false);
    // Each index goes through the vertex lookup, then the second and third corners change places:
    // {0, 1, 2} becomes 10, 11, 12 and is stored as 10, 12, 11, while {2, 1, 0} becomes 12, 11, 10
    // and is stored as 12, 10, 11.
    EXPECT_EQ(ints(d["indices"]), (std::vector<int32_t>{10, 12, 11, 12, 10, 11}));
    const Dictionary batch = dict_at(d["batches"], 0);
    EXPECT_EQ(int64_t(batch["index_start"]), 0);
    EXPECT_EQ(int64_t(batch["index_count"]), 6);
}

TEST_F(M2SkinTest, SubmeshStartJoinsItsHighAndLowHalves) {
    SkinFile s = SkinFile::single_batch(3, std::vector<uint16_t>(65543, 0));
    // The rest of the array is zero, so a reader that dropped the high half would start at entry 4
    // and return {0, 0, 0} instead of {0, 2, 1}.
    s.triangles[65540] = 0, s.triangles[65541] = 1, s.triangles[65542] = 2;
    s.submeshes[0].index_start = 65540; // high half 1, low half 4
    s.submeshes[0].index_count = 3;
    EXPECT_EQ(ints(parse(triangle_model(), s, false)["indices"]), (std::vector<int32_t>{0, 2, 1}));
}

TEST_F(M2SkinTest, BatchesThatCannotBeDrawnAreLeftOutAndEachBatchCopiesItsTriangles) {
    SkinFile s;
    s.vertex_lookup = {0, 1, 2};
    s.triangles = {0, 1, 2, 0, 1, 9};
    // There are six triangle indices. Submesh 0 is sound; submesh 1 names entry 9 of a three-entry
    // vertex lookup and loses its only triangle; submesh 2 would end at 4 + 3 = 7, one past the
    // array.
    s.submeshes = {{0, 3, 0, 0}, {3, 3, 0, 0}, {4, 3, 0, 0}};
    M2BatchSpec bad_submesh, past_end, all_dropped, first, second;
    bad_submesh.submesh = 3;
    past_end.submesh = 2;
    all_dropped.submesh = 1;
    first.material_id = 1;
    second.material_id = 2;
    // The three batches to be left out come first, so an index_start of 0 for the first kept batch
    // shows that they leave no gap in the output.
    s.batches = {bad_submesh, past_end, all_dropped, first, second};
    for (bool animated : {false, true}) {
        const Dictionary d = parse(triangle_model(), s, animated);
        // Both kept batches use submesh 0, yet its triangle appears twice: each batch owns its own
        // range, at 0 and at 3.
        EXPECT_EQ(ints(d["indices"]), (std::vector<int32_t>{0, 2, 1, 0, 2, 1}));
        const Array batches = d["batches"];
        ASSERT_EQ(batches.size(), 2);
        const Dictionary a = batches[0], b = batches[1];
        EXPECT_EQ(int64_t(a["material_id"]), 1);
        EXPECT_EQ(int64_t(a["index_start"]), 0);
        EXPECT_EQ(int64_t(b["material_id"]), 2);
        EXPECT_EQ(int64_t(b["index_start"]), 3);
        EXPECT_EQ(int64_t(b["index_count"]), 3);
        if (animated) {
            EXPECT_EQ(Array(d["animated_surfaces"]).size(), 2);
        }
    }
}

// A batch too large for the limit is skipped without ending the loop: the total goes to 3, stays
// at 3 past the nine-index batch, then reaches 6.
TEST_F(M2SkinTest, BatchesPastTheOutputBudgetArePassedOver) {
    SkinFile s;
    s.vertex_lookup = {0, 1, 2};
    s.triangles = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    s.submeshes = {{0, 3, 0, 0}, {0, 9, 0, 0}};
    M2BatchSpec small, large;
    large.submesh = 1;
    // Only the small batches get material 1, so the second output batch can be recognised as the
    // third input and not the large one.
    small.material_id = 1;
    s.batches = {small, large, small};
    const std::vector<uint8_t> model_bytes = triangle_model().build();
    const std::vector<uint8_t> skin_bytes = s.build();
    const M2Model model = read_m2_model(span(model_bytes), "m.m2", false);
    SkinResult out;
    Messages messages;
    read_skin(model, span(skin_bytes), "m00.skin", out, messages, 10); // 3 + 9 would pass 10 entries; 3 + 3 not
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ints(out.indices), (std::vector<int32_t>{0, 2, 1, 0, 2, 1}));
    ASSERT_EQ(out.batches.size(), 2);
    EXPECT_EQ(int64_t(Dictionary(out.batches[1])["material_id"]), 1);
    EXPECT_EQ(int64_t(Dictionary(out.batches[1])["index_start"]), 3);
}

TEST_F(M2SkinTest, BatchDictionaryKeysAndValues) {
    SkinFile s = SkinFile::single_batch(3, {0, 1, 2});
    s.submeshes[0].bone_count = 21;
    s.submeshes[0].bone_combo_index = 22;
    M2BatchSpec &b = s.batches[0];
    // The values 200, 0x8001 and 0xFFFF have their top bit set: read as signed they would come
    // back as -56, -32767 and -1.
    b.flags = 0x10, b.priority_plane = 200, b.shader_id = 0x8001, b.flags2 = 5, b.color_index = 0xFFFF;
    b.material_id = 7, b.material_layer = 8, b.texture_count = 2, b.texture_combo_index = 9;
    b.texture_coord_combo_index = 10, b.texture_weight_combo_index = 11, b.texture_transform_combo_index = 12;
    const Dictionary batch = dict_at(parse(triangle_model(), s, false)["batches"], 0);
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"index_start", 0},
        {"index_count", 3},
        {"material_id", 7},
        {"texture_combo_index", 9},
        {"texture_count", 2},
        {"shader_id", 0x8001},
        {"texture_coord_combo_index", 10},
        {"texture_weight_combo_index", 11},
        {"texture_transform_combo_index", 12},
        {"material_layer", 8},
        {"color_index", 0xFFFF},
        {"priority_plane", 200},
        {"skin_flags", 0x10},
        {"skin_flags2", 5},
        {"bone_count", 21},
        {"bone_combo_index", 22},
    };
    // Comparing ordered lists of pairs checks the key order and the absence of extra keys as well
    // as the values, which all differ so that two swapped fields would show.
    std::vector<std::pair<std::string, int64_t>> actual;
    for (const std::string &key : keys_of(batch)) actual.push_back({key, int64_t(batch[key.c_str()])});
    EXPECT_EQ(actual, expected);
}

// Bones 1 to 4 face the camera with types 1 to 4; bones 0 and 5 do not.
M2File billboard_model() {
    M2File m;
    // Bone 3 has both 0x20 and 0x40 set and must still count as type 3, not as type 4 like bone 4,
    // which has 0x40 alone. Bone 5 has a flag set that makes no billboard.
    const uint32_t flags[] = {0, 0x08, 0x10, 0x60, 0x40, 0x200};
    for (int i = 0; i < 6; ++i) {
        M2BoneSpec bone;
        bone.flags = flags[i];
        bone.pivot = {float(i), float(i) + 0.5f, float(i) + 0.25f};
        m.bones.push_back(bone);
    }
    // With this identity lookup a vertex's slot number is also its bone number. Slot 9 of the last
    // vertex lies past the lookup and is taken as bone 9, which the model lacks.
    m.bone_lookup = {0, 1, 2, 3, 4, 5};
    struct Influence {
        std::array<uint8_t, 4> weights, bones;
    };
    const Influence vertices[] = {
        {{0, 200, 55, 0}, {0, 0, 1, 0}},     // the heavier influence is an ordinary bone: bone 1
        {{0, 0, 0, 0}, {0, 2, 1, 0}},        // no weights: all considered, the first billboard wins: bone 2
        {{100, 100, 55, 0}, {3, 1, 2, 0}},   // a tie goes to the lower influence: bone 3
        {{10, 20, 0, 0}, {1, 4, 1, 1}},      // heaviest wins, weightless influences ignored: bone 4
        {{255, 0, 0, 0}, {5, 1, 1, 1}},      // only an ordinary bone carries weight: none
        {{255, 0, 0, 0}, {9, 1, 1, 1}},      // the bone does not exist: none
    };
    for (const Influence &inf : vertices) {
        M2VertexSpec v;
        v.weights = inf.weights;
        v.bones = inf.bones;
        m.vertices.push_back(v);
    }
    return m;
}

TEST_F(M2SkinTest, BillboardMarksFollowTheHeaviestBillboardInfluence) {
    const M2File m = billboard_model();
    const Dictionary batch =
        dict_at(parse(m, SkinFile::single_batch(6, {0, 1, 2, 3, 4, 5, 0, 3, 4}), false)["batches"], 0);
    const std::vector<std::string> keys = keys_of(batch);
    // The sixteen ordinary keys come first and the four billboard keys follow them.
    ASSERT_EQ(keys.size(), 20u);
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 16, keys.end()),
              (std::vector<std::string>{"has_billboard", "billboard_vertex_count", "billboard_bone_flags",
                                        "billboard_data"}));
    EXPECT_EQ(bool(batch["has_billboard"]), true);
    // The count goes by index, not by distinct vertex: of the nine indices, the three naming
    // vertices 4, 5 and 4 again find no billboard, which leaves six.
    EXPECT_EQ(int64_t(batch["billboard_vertex_count"]), 6); // vertices 0 and 3 are visited twice
    // The flags of the chosen bones are joined: 0x08 | 0x10 | 0x60 | 0x40 = 0x78.
    EXPECT_EQ(int64_t(batch["billboard_bone_flags"]), 0x78);
    const std::vector<float> data = floats(batch["billboard_data"]);
    // The data, unlike the count, has one entry of four floats for each of the model's six
    // vertices: 6 * 4 = 24.
    ASSERT_EQ(data.size(), 24u);
    const int expected_bone[] = {1, 2, 3, 4, -1, -1};
    for (int v = 0; v < 6; ++v) {
        const int bone = expected_bone[v];
        const std::vector<float> entry(data.begin() + 4 * v, data.begin() + 4 * v + 4);
        if (bone < 0) {
            EXPECT_EQ(entry, std::vector<float>(4, 0.0f)) << v;
        } else {
            // For bone 2 the pivot (2, 2.5, 2.25) becomes (2, 2.25, -2.5), followed by type 2.
            // Quarters are exact in a float, so plain equality is enough.
            const std::vector<float> mapped = {float(bone), float(bone) + 0.25f, -(float(bone) + 0.5f),
                                               float(bone)}; // pivot (x, z, -y), then the type
            EXPECT_EQ(entry, mapped) << v;
        }
    }
}

TEST_F(M2SkinTest, BillboardBonesReachedThroughTheSkinSlotsOrPastTheLookup) {
    M2File m = triangle_model(); // every vertex on slot 0 with full weight
    M2BoneSpec plain, facing;
    facing.flags = 0x10;
    // Bone 3 is the only one that faces the camera, so the count tells how many corners were
    // resolved to it.
    m.bones = {plain, plain, plain, facing};
    struct Case {
        const char *what;
        std::vector<uint16_t> lookup;
        std::vector<std::array<uint8_t, 4>> skin_slots;
        uint16_t combo;
        int64_t expected_count;
    };
    // With combo index 1, slot 0 reads lookup entry 1 + 0, which is bone 3, for all three
    // vertices. In the second case the skin's slot 3 for vertex 1 takes the place of the vertex's
    // own slot 0.
    const Case cases[] = {
        {"slot 0 through the lookup", {0, 1, 2, 0}, {}, 0, 0},
        {"the skin's slot 3 of vertex 1 through the lookup", {0, 1, 2, 3}, {{0, 0, 0, 0}, {3, 0, 0, 0}}, 0, 1},
        {"the combo index moves the lookup window", {0, 3}, {}, 1, 3},
        {"slot 3 past the lookup is bone 3", {0}, {{3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0}}, 0, 3},
    };
    for (const Case &c : cases) {
        m.bone_lookup = c.lookup;
        // The skin is rebuilt for each case, so slots and combo index do not carry over; the model
        // is shared and only its lookup is replaced.
        SkinFile s = SkinFile::single_batch(3, {0, 1, 2});
        s.bone_slots = c.skin_slots;
        s.submeshes[0].bone_combo_index = c.combo;
        const Dictionary batch = dict_at(parse(m, s, false)["batches"], 0);
        // A batch without billboard corners lacks this key, hence the default of 0.
        EXPECT_EQ(int64_t(batch.get("billboard_vertex_count", int64_t(0))), c.expected_count) << c.what;
    }
}

TEST_F(M2SkinTest, BatchesWithoutBillboardBonesCarrySixteenKeys) {
    M2File m = billboard_model();
    // The model has billboard bones, but this batch uses only vertices 4 and 5, which resolve to
    // none; the four extra keys are then absent, not present with false or zero.
    const Dictionary batch = dict_at(parse(m, SkinFile::single_batch(6, {4, 5, 4}), false)["batches"], 0);
    EXPECT_EQ(keys_of(batch).size(), 16u);
}

} // namespace
