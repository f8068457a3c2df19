// The animation stage: skinned surfaces, the default sequence, sequences, bones and their keys.
#include "m2_test_util.h"

#include "model/m2_animation.h"

using namespace godot;
using namespace ironquay;
using namespace ironquay::testing;

namespace {

// Parses small models built in memory with the animation stage switched on and reads the resulting
// dictionary back. The tests cover which sequence becomes the default, how bone tracks turn into
// engine keys, and how a skin's triangles become surfaces with bones and weights per corner. Most
// go through the whole parser, while one calls sequence_keys directly on a bone's track offsets.
// The eight names here are the keys the stage appends, in order, after the twenty static ones.
const std::vector<std::string> kAnimatedKeys = {
    "animated_surfaces", "bone_lookup_table", "bones",          "sequences",
    "animation_sequence_index", "animation_id", "animation_length", "animation_activity_score"};

// One row of the default-sequence table. The duration is in milliseconds, and 0 makes the sequence
// untimed.
struct SequenceCase {
    uint16_t id;
    uint32_t duration;
    uint32_t activity; // keys of the one bone's translation track in this sequence
};

// Puts all activity on one bone, so a sequence's score depends on a single track. Calling keys(i)
// before the loop gives a sequence with activity 0 its own empty key list, which keeps the track's
// entries in step with the sequences.
M2File model_with_sequences(const std::vector<SequenceCase> &sequences) {
    M2File m = triangle_model();
    M2BoneSpec bone;
    for (size_t i = 0; i < sequences.size(); ++i) {
        m.sequences.push_back({sequences[i].id, 0, sequences[i].duration, 0});
        bone.translation.keys(i);
        for (uint32_t k = 0; k < sequences[i].activity; ++k) bone.translation.vec3(i, k * 10, 0, 0, 0);
    }
    m.bones.push_back(bone);
    return m;
}

// Empties the message log before each test, so that a check on messages sees the current test's
// alone.
class M2AnimationTest : public ::testing::Test {
protected:
    void SetUp() override { host::clear_messages(); }
};

TEST_F(M2AnimationTest, ModelWithoutSequencesStillGetsSurfacesAndItsBoneLookup) {
    M2File m = triangle_model();
    m.bones.resize(2);
    m.bone_lookup = {1, 0};
    const M2Result r = parse_with_messages(m.build(), SkinFile::single_batch(3, {0, 1, 2}).build(), true);
    const Dictionary &d = r.model;
    const std::vector<std::string> keys = keys_of(d);
    ASSERT_EQ(keys.size(), 28u);
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 20, keys.end()), kAnimatedKeys);
    EXPECT_EQ(Array(d["animated_surfaces"]).size(), 1);
    EXPECT_EQ(ints(d["bone_lookup_table"]), (std::vector<int32_t>{1, 0}));
    // The file has two bones, yet none are reported because there is no sequence to take keys
    // from. The lookup table and the surface do not depend on a sequence and still come through;
    // -1 marks the missing index and id.
    EXPECT_EQ(Array(d["bones"]).size(), 0);
    EXPECT_EQ(Array(d["sequences"]).size(), 0);
    EXPECT_EQ(d["animation_sequence_index"], Variant(int64_t(-1)));
    EXPECT_EQ(d["animation_id"], Variant(int64_t(-1)));
    EXPECT_EQ(d["animation_length"], Variant(0.0));
    EXPECT_EQ(d["animation_activity_score"], Variant(int64_t(0)));
    EXPECT_TRUE(r.messages.empty());
}

TEST_F(M2AnimationTest, DefaultSequence) {
    struct Case {
        const char *what;
        std::vector<SequenceCase> sequences;
        std::string path;
        int64_t expected;
    };
    // An idle is a sequence with id 0. In the first row the idles score 12 and 40, so index 1 wins
    // although the sequence with id 4 has 90 keys. The roost rule turns the choice round to the
    // lowest score above zero, and it matches the path whatever its letter case. Only when no
    // timed sequence has a score does the first timed idle, then the first timed sequence, then
    // sequence 0 apply.
    const Case cases[] = {
        {"busiest idle", {{0, 1000, 12}, {0, 1000, 40}, {4, 1000, 90}}, "creature/wolf.m2", 1},
        {"roosts prefer the quietest idle", {{0, 1000, 12}, {0, 1000, 40}, {4, 1000, 90}},
         "World/GryphonRoost/Roost.m2", 0},
        {"quietest idle skips idles without keys", {{0, 1000, 0}, {0, 1000, 7}, {0, 1000, 3}}, "x/gryphonroost.m2",
         2},
        {"no busy idle: busiest of all", {{0, 1000, 0}, {0, 1000, 1}, {5, 1000, 5}}, "m.m2", 2},
        {"untimed sequences never count", {{0, 0, 50}, {3, 1000, 2}}, "m.m2", 1},
        {"all quiet: first timed idle", {{4, 1000, 0}, {0, 0, 0}, {0, 500, 0}}, "m.m2", 2},
        {"all quiet, no idle: first timed", {{4, 0, 0}, {5, 300, 0}}, "m.m2", 1},
        {"nothing timed: sequence 0", {{4, 0, 9}, {0, 0, 9}}, "m.m2", 0},
    };
    for (const Case &c : cases) {
        const Dictionary d = parse(model_with_sequences(c.sequences), {}, true, c.path);
        const SequenceCase &chosen = c.sequences[size_t(c.expected)];
        // A single key moves nothing, so a track needs at least two keys to score. That is why an
        // idle with one key loses to the sequence with five.
        const int64_t score = chosen.activity >= 2 ? chosen.activity : 0;
        EXPECT_EQ(int64_t(d["animation_sequence_index"]), c.expected) << c.what;
        EXPECT_EQ(int64_t(d["animation_id"]), chosen.id) << c.what;
        // The division is done in single precision and then widened, as the exact comparison needs
        // the same rounding as the parser's result.
        EXPECT_EQ(double(d["animation_length"]), double(float(chosen.duration) / 1000.0f)) << c.what;
        EXPECT_EQ(int64_t(d["animation_activity_score"]), score) << c.what;
    }
}

TEST_F(M2AnimationTest, SequencesAndBones) {
    M2File m = triangle_model();
    m.sequences = {{0, 1, 0xFFFFFFFFu, 7}, {2, 0, 0, 0}};
    M2BoneSpec root;
    root.id = 5;
    root.flags = 0x80000008u;
    root.pivot = {1, 2, 3};
    root.translation.vec3(0, 0, 1, 2, 3).vec3(0, 1500, 4, 5, 6);
    root.scale.vec3(0, 0, 1, 2, 3);
    // A packed component of 32768 stands for 0 and 65535 for 1. The first key is therefore all
    // zeros and the second has only y set.
    root.rotation.packed_quat(0, 0, 32768, 32768, 32768, 32768).packed_quat(0, 10, 32768, 65535, 32768, 32768);
    M2BoneSpec child;
    child.parent = 0;
    child.translation.global_sequence = 0; // never consulted: tracks go by the chosen sequence
    child.translation.vec3(1, 0, 1, 1, 1).vec3(1, 10, 2, 2, 2);
    m.bones = {root, child};
    const Dictionary d = parse(m, {}, true);

    const Dictionary seq = dict_at(d["sequences"], 0);
    EXPECT_EQ(keys_of(seq), (std::vector<std::string>{"id", "variation", "duration", "alias_next", "activity_score"}));
    EXPECT_EQ(int64_t(seq["variation"]), 1);
    // The same 0xFFFFFFFF is read in two ways: -1 as the sequence's duration, but an unsigned
    // count of milliseconds for animation_length below, about 4294967 seconds.
    EXPECT_EQ(int64_t(seq["duration"]), -1);
    EXPECT_EQ(int64_t(seq["alias_next"]), 7);
    // Translation and rotation add two keys each. The scale track has one key and adds nothing, so
    // the score is 4 and not 5.
    EXPECT_EQ(int64_t(seq["activity_score"]), 4);
    EXPECT_EQ(int64_t(dict_at(d["sequences"], 1)["activity_score"]), 2);
    EXPECT_EQ(int64_t(d["animation_sequence_index"]), 0);
    EXPECT_EQ(double(d["animation_length"]), double(4294967295.0f / 1000.0f));

    const Array bones = d["bones"];
    ASSERT_EQ(bones.size(), 2);
    const Dictionary b0 = bones[0];
    EXPECT_EQ(keys_of(b0),
              (std::vector<std::string>{"id", "flags", "parent", "pivot", "translation", "rotation", "scale"}));
    EXPECT_EQ(int64_t(b0["id"]), 5);
    // Flags pass through a signed 32-bit value, so with the top bit set 0x80000008 arrives as
    // -2147483640.
    EXPECT_EQ(int64_t(b0["flags"]), int64_t(int32_t(0x80000008u)));
    EXPECT_EQ(int64_t(b0["parent"]), -1);
    // Positions go from file (x, y, z) to engine (x, z, -y), so the pivot (1, 2, 3) becomes (1, 3,
    // -2). The translation values below follow the same rule.
    EXPECT_VEC3(b0["pivot"], 1, 3, -2);
    const Dictionary t = b0["translation"];
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{"times", "values"}));
    // Key times are milliseconds in the file and seconds in the result: 1500 becomes 1.5.
    EXPECT_EQ(floats(t["times"]), (std::vector<float>{0.0f, 1.5f}));
    const PackedVector3Array moves = t["values"];
    EXPECT_VEC3(moves[1], 4, 6, -5);
    // Scale keeps the file's axis order, unlike the pivot and translation.
    EXPECT_VEC3(PackedVector3Array(Dictionary(b0["scale"])["values"])[0], 1, 2, 3);
    const PackedVector4Array turns = Dictionary(b0["rotation"])["values"];
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0], Vector4(0, 0, 0, 1)); // all components zero: identity
    EXPECT_EQ(turns[1], Vector4(0, 0, -1, 0)); // file y becomes engine -z
    const Dictionary b1 = bones[1];
    EXPECT_EQ(int64_t(b1["parent"]), 0);
    EXPECT_TRUE(Dictionary(b1["translation"]).is_empty()); // its keys live in sequence 1 only
    EXPECT_TRUE(Dictionary(b1["rotation"]).is_empty());
}

TEST_F(M2AnimationTest, SequenceKeysTakeTheShorterOfTimesAndValues) {
    M2File m;
    M2BoneSpec bone;
    for (uint32_t k = 0; k < 4; ++k) bone.translation.vec3(1, k * 250, float(k), 0, 0);
    bone.translation.keys(1).times.push_back(2000); // five times, four values
    bone.scale.vec3(0, 0, 1, 1, 1);
    // Replaces the values reference with one whose offset lies far past the end of the file, while
    // the times stay readable.
    bone.scale.keys(0).values_ref = RawRef{1, 0xFFFFFFF0u};
    m.bones = {bone};
    const std::vector<uint8_t> bytes = m.build();
    const M2Model file = read_m2_model(span(bytes), "m.m2", true);
    const uint64_t bone_at = read_raw_ref(bytes, m2_ref::kBones).offset;

    // The offsets address tracks inside the bone record: translation starts at 16 and, two tracks
    // of 20 bytes later, scale starts at 56. The fifth time has no value to go with it and is
    // dropped.
    const Dictionary keys = sequence_keys(file, bone_at + 16, 1, KeyKind::Translation);
    EXPECT_EQ(floats(keys["times"]), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(PackedVector3Array(keys["values"]).size(), 4);
    // Sequence 0 has an empty key list and sequence 2 lies beyond the track's lists; both give an
    // empty dictionary.
    EXPECT_TRUE(sequence_keys(file, bone_at + 16, 0, KeyKind::Translation).is_empty());
    EXPECT_TRUE(sequence_keys(file, bone_at + 16, 2, KeyKind::Translation).is_empty());
    EXPECT_TRUE(sequence_keys(file, bone_at + 56, 0, KeyKind::Scale).is_empty()); // values past the end
}

TEST_F(M2AnimationTest, SkinnedSurfaceIsDeIndexedWithResolvedInfluences) {
    M2File m = triangle_model();
    m.vertices[0].weights = {0, 0, 0, 0};
    m.vertices[0].bones = {0, 1, 2, 3};
    m.vertices[1].weights = {255, 0, 0, 0};
    m.vertices[1].bones = {1, 0, 0, 0};
    m.vertices[2].weights = {128, 127, 0, 0};
    m.vertices[2].bones = {2, 3, 0, 0};
    m.vertices[2].uv = {0.5f, 0.25f};
    // Vertex 0 has slots 0 to 3, which become entries 1 to 4: bones 11, 12, 13, 14. Vertex 2 has
    // no slots in the skin, so its own 2, 3, 0, 0 become 13, 14, 11, 11. Vertex 1 takes slot 9
    // from the skin rather than its own bone 1, and entry 10 is past the six listed here.
    m.bone_lookup = {10, 11, 12, 13, 14, 15};
    SkinFile s = SkinFile::single_batch(3, {0, 1, 2});
    s.submeshes[0].bone_combo_index = 1;
    s.submeshes[0].bone_count = 4;
    s.bone_slots = {{0, 1, 2, 3}, {9, 9, 9, 9}}; // position 1 takes its slots from here; position 2 has none
    s.batches[0].material_id = 3;
    const Dictionary d = parse(m, s, true);
    const Array surfaces = d["animated_surfaces"];
    ASSERT_EQ(surfaces.size(), 1);
    const Dictionary surface = surfaces[0];
    EXPECT_EQ(keys_of(surface),
              (std::vector<std::string>{"vertices", "normals", "uvs", "uvs2", "bones", "weights", "indices",
                                        "material_id", "texture_combo_index", "texture_count", "shader_id",
                                        "texture_coord_combo_index", "texture_weight_combo_index",
                                        "texture_transform_combo_index", "material_layer", "color_index",
                                        "bone_count", "bone_combo_index"}));
    // Each triangle corner gets its own vertex, so the indices simply count up. The second and
    // third corners swap places, and the UVs, bones and weights must follow the same order.
    const PackedVector3Array positions = surface["vertices"];
    ASSERT_EQ(positions.size(), 3);
    EXPECT_VEC3(positions[0], 0, 20, -10); // corners a, c, b: vertices 0, 2, 1
    EXPECT_VEC3(positions[1], 2, 22, -12);
    EXPECT_VEC3(positions[2], 1, 21, -11);
    EXPECT_EQ(PackedVector2Array(surface["uvs"])[1], Vector2(0.5f, 0.25f));
    EXPECT_EQ(ints(surface["indices"]), (std::vector<int32_t>{0, 1, 2}));
    // Slot + combo index 1 through the lookup; slot 9 + 1 is past the lookup, so the slot itself.
    EXPECT_EQ(ints(surface["bones"]), (std::vector<int32_t>{11, 12, 13, 14, 13, 14, 11, 11, 9, 9, 9, 9}));
    const std::vector<float> weights = floats(surface["weights"]);
    // Weight bytes are divided by 255 and otherwise left alone: vertex 0 keeps its four zeros
    // instead of getting a substitute influence.
    const std::vector<float> expected = {0, 0, 0, 0, 128 / 255.0f, 127 / 255.0f, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(weights.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(weights[i], expected[i]) << i;
    EXPECT_EQ(int64_t(surface["material_id"]), 3);
    EXPECT_EQ(int64_t(surface["bone_count"]), 4);
    EXPECT_EQ(int64_t(surface["bone_combo_index"]), 1);
}

TEST_F(M2AnimationTest, SurfacesKeepOnlyWholeTriangles) {
    SkinFile s;
    s.vertex_lookup = {0, 1, 2, 50};
    s.triangles = {0, 1, 7, 0, 1, 2, 0, 3, 2}; // a corner past the lookup; a whole one; a vertex past the model
    // The first range covers all nine indices and the second repeats the last three, so the third
    // triangle belongs to both batches.
    s.submeshes = {{0, 9, 0, 0}, {6, 3, 0, 0}};
    M2BatchSpec second;
    second.submesh = 1;
    s.batches = {M2BatchSpec{}, second};
    const Dictionary d = parse(triangle_model(), s, true);
    // The static list checks corners against the skin's lookup alone. Triangle (0, 1, 7) goes
    // because the lookup has four entries, while (0, 3, 2) becomes 0, 2, 50 and appears once per
    // batch even though the model has no vertex 50.
    EXPECT_EQ(ints(d["indices"]), (std::vector<int32_t>{0, 2, 1, 0, 2, 50, 0, 2, 50}));
    EXPECT_EQ(Array(d["batches"]).size(), 2);
    // The second batch reaches no model vertex: it is drawn statically but has no surface.
    const Array surfaces = d["animated_surfaces"];
    ASSERT_EQ(surfaces.size(), 1);
    const Dictionary surface = surfaces[0];
    EXPECT_EQ(PackedVector3Array(surface["vertices"]).size(), 3);
    EXPECT_EQ(ints(surface["indices"]), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(ints(surface["bones"]).size(), 12u);
}

TEST_F(M2AnimationTest, SurfaceBillboardDataFollowsEmittedVertices) {
    M2File m = triangle_model();
    M2BoneSpec plain, facing;
    facing.flags = 0x20;
    facing.pivot = {1, 2, 3};
    m.bones = {plain, facing};
    // Vertex 2 hangs on the bone flagged 0x20, which makes it the one billboard vertex of the
    // surface.
    m.vertices[2].bones = {1, 0, 0, 0};
    const Dictionary surface = dict_at(parse(m, SkinFile::single_batch(3, {0, 1, 2}), true)["animated_surfaces"], 0);
    const std::vector<std::string> keys = keys_of(surface);
    ASSERT_GE(keys.size(), 8u);
    // The four billboard keys sit right after the vertex streams. A surface without billboard
    // bones does not have them, as the key list in the skinning test shows.
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 4, keys.begin() + 8),
              (std::vector<std::string>{"has_billboard", "billboard_vertex_count", "billboard_bone_flags",
                                        "billboard_data"}));
    EXPECT_EQ(int64_t(surface["billboard_vertex_count"]), 1);
    EXPECT_EQ(int64_t(surface["billboard_bone_flags"]), 0x20);
    // Vertex 2 is emitted second (corners a, c, b).
    EXPECT_EQ(floats(surface["billboard_data"]), (std::vector<float>{0, 0, 0, 0, 1, 3, -2, 3, 0, 0, 0, 0}));
}

} // namespace
