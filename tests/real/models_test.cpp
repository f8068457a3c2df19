// The real models through M2Loader: what their sources assert of the models and skin profiles, read without
// a message, and the model whose first skin profile is missing warned about as the loader's page says.
#include "model/m2_loader.h"
#include "real/real_files.h"
#include "support/same_bits.h"

#include <array>
#include <map>

using namespace godot;
using namespace ironquay::real;
using ironquay::testing::gstr;
using ironquay::testing::utf8;

namespace {

struct Loaded {
    Dictionary model;
    std::vector<Message> messages;
};

Loaded load(const fs::path &path, bool animated) {
    Ref<M2Loader> loader;
    loader.instantiate();
    Loaded l;
    l.model = animated ? loader->load_m2_animated(gstr(path.string())) : loader->load_m2(gstr(path.string()));
    l.messages = taken();
    return l;
}

void expect_vector(const Vector3 &got, const Vector3 &want, const char *what) {
    EXPECT_NEAR(got.x, want.x, 1e-5) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5) << what;
}

class RealModels : public RealFiles {
protected:
    // creature.m2 beside its one skin profile (01) under the name of the first, so that the loader reads it.
    fs::path creature_with_its_profile() {
        const fs::path path = scratch_.path() / "creature.m2";
        fs::copy_file(real_file("m2/creature.m2"), path, fs::copy_options::overwrite_existing);
        fs::copy_file(real_file("m2/creature01.skin"), scratch_.path() / "creature00.skin", fs::copy_options::overwrite_existing);
        return path;
    }
    ironquay::testing::ScratchDir scratch_;
};

TEST_F(RealModels, EveryModelWithItsProfileLoadsWithoutAMessageWithTheCountsItsSourcesAssert) {
    struct Case {
        fs::path path;
        int64_t vertices, textures, materials, batches, bones, sequences, flags;
    };
    const Case cases[] = {{real_file("m2/Rabbit.m2"), 154, 1, 1, 1, 40, 7, 1},
                          {real_file("m2/tank.m2"), 1697, 4, -1, 6, 2, 1, -1},
                          {creature_with_its_profile(), 868, 2, 2, 6, 74, 17, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        for (bool animated : {false, true}) {
            const Loaded l = load(c.path, animated);
            EXPECT_TRUE(l.messages.empty()) << describe(l.messages);
            const Dictionary &m = l.model;
            EXPECT_EQ(PackedVector3Array(m["vertices"]).size(), c.vertices);
            EXPECT_EQ(PackedVector3Array(m["normals"]).size(), c.vertices);
            EXPECT_EQ(PackedVector2Array(m["uvs"]).size(), c.vertices);
            EXPECT_EQ(PackedVector2Array(m["uvs2"]).size(), c.vertices);
            EXPECT_EQ(PackedStringArray(m["textures"]).size(), c.textures);
            if (c.materials >= 0) {
                EXPECT_EQ(Array(m["materials"]).size(), c.materials);
            }
            if (c.flags >= 0) {
                EXPECT_EQ(int64_t(m["m2_flags"]), c.flags);
            }
            // A batch a texture layer of each skin section (a profile's batches are not merged).
            const Array batches = m["batches"];
            EXPECT_EQ(batches.size(), c.batches);
            const PackedInt32Array indices = m["indices"];
            EXPECT_EQ(indices.size() % 3, 0);
            for (int64_t i = 0; i < indices.size(); ++i) ASSERT_LT(indices[i], c.vertices) << i;
            if (!animated) continue;
            EXPECT_EQ(Array(m["bones"]).size(), c.bones);
            EXPECT_EQ(Array(m["sequences"]).size(), c.sequences);
            EXPECT_EQ(Array(m["animated_surfaces"]).size(), c.batches);
        }
    }
}

TEST_F(RealModels, BytesWithTheirPathGiveWhatTheFilesGiveBitForBit) {
    Ref<M2Loader> loader;
    loader.instantiate();
    for (const fs::path &path : {real_file("m2/Rabbit.m2"), real_file("m2/tank.m2"), creature_with_its_profile()}) {
        SCOPED_TRACE(path.filename().string());
        const PackedByteArray model = ironquay::testing::packed(file_bytes(path));
        fs::path skin = path;
        skin.replace_extension();
        const PackedByteArray skin_bytes = ironquay::testing::packed(file_bytes(skin.string() + "00.skin"));
        const String name = gstr(path.string());
        EXPECT_EQ(ironquay::testing::first_difference(load(path, false).model,
                                                      loader->load_m2_from_bytes(model, skin_bytes, name)),
                  "");
        EXPECT_EQ(ironquay::testing::first_difference(load(path, true).model,
                                                      loader->load_m2_animated_from_bytes(model, skin_bytes, name)),
                  "");
        EXPECT_TRUE(taken().empty());
    }
}

TEST_F(RealModels, RabbitHasTheValuesItsSourceAsserts) {
    const Loaded l = load(real_file("m2/Rabbit.m2"), true);
    const Dictionary &m = l.model;
    ASSERT_FALSE(m.is_empty());
    // Vertices: positions and normals in the file's axes (x, y, z) are the engine's (x, z, -y).
    const PackedVector3Array vertices = m["vertices"], normals = m["normals"];
    const PackedVector2Array uvs = m["uvs"], uvs2 = m["uvs2"];
    expect_vector(vertices[0], Vector3(-0.27354, 0.35792, 0.0035360), "first position");
    expect_vector(normals[0], Vector3(-0.44266, 0.89668, -0.0043954), "first normal");
    EXPECT_NEAR(uvs[0].x, 0.97769, 1e-5);
    EXPECT_NEAR(uvs[0].y, 0.27030, 1e-5);
    EXPECT_EQ(uvs2[0], Vector2(0, 0));
    expect_vector(vertices[153], Vector3(0.15018, 0.052070, 0.0035361), "last position");
    expect_vector(normals[153], Vector3(0.48488, -0.87458, 0.00041134), "last normal");
    EXPECT_NEAR(uvs[153].x, 0.16210, 1e-5);
    EXPECT_NEAR(uvs[153].y, 0.35895, 1e-5);
    // One texture the game supplies (type 11, flags 0, no name), one material (render flags 0, blend 1),
    // texture mapping [0], one transparency key of 1.0.
    EXPECT_EQ(PackedInt32Array(m["texture_types"]), PackedInt32Array({11}));
    EXPECT_EQ(PackedInt32Array(m["texture_flags"]), PackedInt32Array({0}));
    EXPECT_EQ(utf8(PackedStringArray(m["textures"])[0]), "");
    const Dictionary material = Array(m["materials"])[0];
    EXPECT_EQ(int64_t(material["flags"]), 0);
    EXPECT_EQ(int64_t(material["blend_mode"]), 1);
    EXPECT_EQ(PackedInt32Array(m["texture_coord_combos"]), PackedInt32Array({0}));
    EXPECT_EQ(PackedFloat32Array(m["texture_weights"]), PackedFloat32Array({1.0f}));

    // The skin: 321 triangle indices through the vertex lookup (first 4 entries 52, 58, 115, 0; last 4
    // 29, 75, 76, 23), the first triangle 0 1 2 and the last two 150 137 151 and 152 148 153, each with its
    // second and third corners swapped for the engine.
    const PackedInt32Array indices = m["indices"];
    ASSERT_EQ(indices.size(), 321);
    EXPECT_EQ((std::array<int32_t, 4>{indices[0], indices[1], indices[2], indices[3]}),
              (std::array<int32_t, 4>{52, 115, 58, 0}));
    EXPECT_EQ(indices[315], 29); // 150
    EXPECT_EQ(indices[316], 75); // 151
    EXPECT_EQ(indices[318], 76); // 152
    EXPECT_EQ(indices[319], 23); // 153
    // One batch over the one submesh: flags 16, shader 0, no colour, material 0, layer 0, one texture at
    // lookup 0, mapping 0, transparency 0, texture animation 0; 18 bones from slot 54.
    const Array batches = m["batches"];
    ASSERT_EQ(batches.size(), 1);
    const Dictionary batch = batches[0];
    const std::pair<const char *, int64_t> kBatch[] = {
        {"index_start", 0},        {"index_count", 321},          {"material_id", 0},
        {"texture_combo_index", 0}, {"texture_count", 1},         {"shader_id", 0},
        {"texture_coord_combo_index", 0}, {"texture_weight_combo_index", 0}, {"texture_transform_combo_index", 0},
        {"material_layer", 0},     {"color_index", 65535},        {"skin_flags", 16},
        {"bone_count", 18},        {"bone_combo_index", 54}};
    for (const auto &[key, value] : kBatch) EXPECT_EQ(int64_t(batch[key]), value) << key;

    // Animation: the first of 7 sequences is id 4, variation 0, 600 ms, alias 0.
    const Dictionary first = Array(m["sequences"])[0];
    EXPECT_EQ(int64_t(first["id"]), 4);
    EXPECT_EQ(int64_t(first["variation"]), 0);
    EXPECT_EQ(int64_t(first["duration"]), 600);
    EXPECT_EQ(int64_t(first["alias_next"]), 0);
    // Bone 0: key bone -1, flags 512, no parent, pivot at the origin; translation keys in sequences 0 (7) and 1
    // (12), rotation keys in 1 (26) and 6 (1), no scale keys.
    const Dictionary bone = Array(m["bones"])[0];
    EXPECT_EQ(int64_t(bone["id"]), -1);
    EXPECT_EQ(int64_t(bone["flags"]), 512);
    EXPECT_EQ(int64_t(bone["parent"]), -1);
    EXPECT_EQ(Vector3(bone["pivot"]), Vector3());
    const int64_t chosen = m["animation_sequence_index"];
    const std::map<int64_t, std::pair<int64_t, int64_t>> keys_by_sequence = {{0, {7, 0}}, {1, {12, 26}}, {6, {0, 1}}};
    const auto keys = keys_by_sequence.count(chosen) ? keys_by_sequence.at(chosen) : std::pair<int64_t, int64_t>{0, 0};
    auto key_count = [&](const char *track) {
        const Dictionary t = bone[track];
        return t.is_empty() ? int64_t(0) : PackedFloat32Array(t["times"]).size();
    };
    EXPECT_EQ(key_count("translation"), keys.first) << "sequence " << chosen;
    EXPECT_EQ(key_count("rotation"), keys.second) << "sequence " << chosen;
    EXPECT_EQ(key_count("scale"), 0);

    // Bone weights: the first vertex hangs wholly on one bone, the last on four (64, 64, 64, 63 of 255).
    const Dictionary surface = Array(m["animated_surfaces"])[0];
    const PackedFloat32Array weights = surface["weights"];
    auto weights_of = [&](int32_t vertex) {
        for (int64_t corner = 0; corner < indices.size(); ++corner)
            if (indices[corner] == vertex)
                return std::array<float, 4>{weights[corner * 4], weights[corner * 4 + 1], weights[corner * 4 + 2],
                                            weights[corner * 4 + 3]};
        return std::array<float, 4>{-1, -1, -1, -1};
    };
    const std::array<float, 4> first_weights = weights_of(0), last_weights = weights_of(153);
    EXPECT_EQ(first_weights, (std::array<float, 4>{1, 0, 0, 0}));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(last_weights[size_t(k)], (k < 3 ? 64 : 63) / 255.0, 1e-6) << k;
}

TEST_F(RealModels, TankHasTwoRootBonesAndOneSequence) {
    const Loaded l = load(real_file("m2/tank.m2"), true);
    const Array bones = l.model["bones"];
    ASSERT_EQ(bones.size(), 2);
    for (int64_t b = 0; b < 2; ++b) EXPECT_EQ(int64_t(Dictionary(bones[b])["parent"]), -1) << b;
    EXPECT_EQ(int64_t(l.model["animation_sequence_index"]), 0);
}

// creature.m2's source has only its second skin profile: the model loads with its streams and without
// triangles, and the loader warns that the first profile is missing.
TEST_F(RealModels, CreatureWithoutItsFirstProfileWarnsAndHasNoTriangles) {
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated);
        const Loaded l = load(real_file("m2/creature.m2"), animated);
        const std::string skin = real_file("m2/creature00.skin").string();
        EXPECT_EQ(l.messages, (std::vector<Message>{{"warning", "M2Loader: skin file not found: " + skin}}));
        EXPECT_EQ(PackedVector3Array(l.model["vertices"]).size(), 868);
        EXPECT_EQ(int64_t(l.model["m2_flags"]), 8);
        EXPECT_TRUE(PackedInt32Array(l.model["indices"]).is_empty());
        EXPECT_TRUE(Array(l.model["batches"]).is_empty());
    }
}

} // namespace
