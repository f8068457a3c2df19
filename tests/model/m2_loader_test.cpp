// The model file: header checks, result keys, vertex streams, textures, materials, lookups and the
// animated-surface defaults, plus the engine class over real files.
#include "m2_test_util.h"

#include "model/m2_loader.h"
#include "support/same_bits.h"

#include <cmath>

using namespace godot;
using namespace ironquay;
using namespace ironquay::testing;

namespace {

// Builds small model and skin files in memory, damages or leaves out parts of them, and checks the
// dictionary and the messages that M2Loader gives back. Some tests go through the parse helpers,
// others through the engine class with files in a scratch folder or with bytes passed directly.
// The message log is shared host state, so a check on it must follow the load it is about, before
// another load adds to it. The key list here is compared as an ordered vector: a key added,
// dropped or moved in the result of load_m2 has to change here too.
const std::vector<std::string> kStaticKeys = {
    "textures",       "texture_types",        "texture_flags",         "materials",
    "texture_combos", "texture_coord_combos", "texture_weight_combos", "texture_transform_combos",
    "texture_combiner_combos", "m2_colors", "texture_weights", "texture_transforms",
    "m2_flags",       "model_path",           "vertices",              "normals",
    "uvs",            "uvs2",                 "indices",               "batches"};

class M2LoaderTest : public ::testing::Test {
protected:
    // Messages left by an earlier test would otherwise break the exact comparisons of the log
    // below.
    void SetUp() override { host::clear_messages(); }
};

TEST_F(M2LoaderTest, RejectsShortFilesAndWrongMagic) {
    // One byte short of the 312-byte header, with the right magic, so only the length can cause
    // the refusal. That refusal leaves no message, unlike the wrong magic below.
    std::vector<uint8_t> md20(311, 0);
    md20[0] = 'M', md20[1] = 'D', md20[2] = '2', md20[3] = '0';
    const M2Result too_short = parse_with_messages(md20, {}, true);
    EXPECT_TRUE(too_short.model.is_empty());
    EXPECT_TRUE(too_short.messages.empty());

    // A complete header whose magic reads MD21, so the length check passes and the magic alone is
    // at fault.
    std::vector<uint8_t> wrong = M2File().build();
    wrong[3] = '1';
    const M2Result wrong_magic = parse_with_messages(wrong, {}, false);
    EXPECT_TRUE(wrong_magic.model.is_empty());
    const std::vector<host::Message> expected = {{"error", "M2Loader: unexpected magic, expected MD20"}};
    EXPECT_EQ(log_of(wrong_magic.messages), expected);
}

// The smallest accepted file: a header and no data. The result still carries the full key set, so
// callers can read a key without first asking whether it is there.
TEST_F(M2LoaderTest, BareHeaderGivesEveryKeyEmptyAndWarnsAboutTheSkin) {
    const ScratchDir dir;
    const std::string path = dir / "Bare.M2";
    const std::vector<uint8_t> bytes = M2File().build();
    ASSERT_EQ(bytes.size(), 312u);
    write_m2_bytes(path, bytes);

    Ref<M2Loader> loader;
    loader.instantiate();
    const Dictionary d = loader->load_m2(gstr(path));
    EXPECT_EQ(keys_of(d), kStaticKeys);
    for (const std::string &key : kStaticKeys) {
        // These two hold a number and a string, not arrays, and are checked on their own below.
        if (key == "m2_flags" || key == "model_path") continue;
        // Converting to Array gives one way to read the size, whichever array type the key holds.
        EXPECT_EQ(Array(d[key.c_str()]).size(), 0) << key;
    }
    EXPECT_EQ(int64_t(d["m2_flags"]), 0);
    EXPECT_EQ(utf8(d["model_path"]), path);
    // The skin name is the model name with its extension replaced by 00.skin, and the upper-case
    // .M2 is replaced just the same.
    const std::vector<host::Message> expected = {
        {"warning", "M2Loader: skin file not found: " + dir / "Bare00.skin"}};
    EXPECT_EQ(host::take_messages(), expected);
}

TEST_F(M2LoaderTest, EngineClassReportsAnUnreadableFileAndLoadsAnimatedFromDisk) {
    Ref<M2Loader> loader;
    loader.instantiate();
    const ScratchDir dir;
    const String missing = gstr(dir / "missing.m2");
    EXPECT_TRUE(loader->load_m2(missing).is_empty());
    EXPECT_TRUE(loader->load_m2_animated(missing).is_empty());
    // The static and the animated load fail alike: an empty dictionary and one error each.
    const std::vector<host::Message> expected = {{"error", "M2Loader: cannot read " + dir / "missing.m2"},
                                                 {"error", "M2Loader: cannot read " + dir / "missing.m2"}};
    // Taking the messages also empties the log, which the check for silence at the end of this
    // test relies on.
    EXPECT_EQ(host::take_messages(), expected);

    // A non-ASCII folder name travels to the file system and into the skin path as UTF-8.
    const std::string model_path = dir / "w\xC3\xB6lf.m2";
    write_m2(model_path, triangle_model(), SkinFile::single_batch(3, {0, 1, 2}));
    const Dictionary d = loader->load_m2_animated(gstr(model_path));
    // The skin lists the corners as 0, 1, 2; the loader swaps the last two, which reverses the
    // winding of the triangle.
    EXPECT_EQ(ints(d["indices"]), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(Array(d["animated_surfaces"]).size(), 1);
    EXPECT_EQ(utf8(d["model_path"]), model_path);
    EXPECT_TRUE(host::messages().empty());
}

// Loads the same content twice, from disk and from memory, and demands the same dictionary and the
// same messages, in the static and in the animated form. The failing inputs are included because
// their warnings and errors must match as well.
TEST_F(M2LoaderTest, BytesWithThePathGiveWhatTheFileGivesBitForBit) {
    SampleM2Spec small;
    small.vertices = 300, small.triangles = 400, small.batches = 4, small.bones = 12, small.sequences = 3;
    const SampleM2 creature = sample_m2(small);
    struct Case {
        const char *what;
        std::string name;
        Bytes model, skin; // an empty skin is not written, so the file path warns as the bytes must
    };
    // The names must differ, since all cases share one folder: a second model called Tri.m2
    // without a skin would pick up the first one's skin file. The wrong-magic bytes number 400,
    // more than a header, so they are not refused for their length.
    const Case cases[] = {
        {"triangle", "Tri.m2", triangle_model().build(), SkinFile::single_batch(3, {0, 1, 2}).build()},
        {"creature with billboards", "Roost/GryphonRoost.m2", creature.model.build(), creature.skin.build()},
        {"no skin", "Lone.m2", triangle_model().build(), {}},
        {"not a skin", "Odd.m2", triangle_model().build(), Bytes(64, 7)},
        {"wrong magic", "Bad.m2", Bytes(400, 1), {}},
    };
    const ScratchDir dir;
    Ref<M2Loader> loader;
    loader.instantiate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / c.name;
        // One case sits in a subfolder, which has to exist before its model can be written.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_m2_bytes(path, c.model);
        if (!c.skin.empty()) write_m2_bytes(skin_path_next_to(path), c.skin);
        for (bool animated : {false, true}) {
            const Dictionary from_file = animated ? loader->load_m2_animated(gstr(path)) : loader->load_m2(gstr(path));
            // Taken before the second load, so that the two logs stay apart and can be compared.
            const std::vector<host::Message> file_messages = host::take_messages();
            const Dictionary from_bytes =
                animated ? loader->load_m2_animated_from_bytes(packed(c.model), packed(c.skin), gstr(path))
                         : loader->load_m2_from_bytes(packed(c.model), packed(c.skin), gstr(path));
            EXPECT_EQ(first_difference(from_file, from_bytes), "") << animated;
            EXPECT_EQ(host::take_messages(), file_messages) << animated;
        }
    }
}

TEST_F(M2LoaderTest, BytesWithoutAPathNameTheSkinBytesAndEmptyBytesSaySilentlyNothing) {
    Ref<M2Loader> loader;
    loader.instantiate();
    // Without a skin the vertices still load. With no path to derive a skin name from, the warning
    // says skin_bytes instead.
    const Dictionary d = loader->load_m2_from_bytes(packed(triangle_model().build()), PackedByteArray(), String());
    EXPECT_EQ(utf8(d["model_path"]), "");
    EXPECT_EQ(Array(d["vertices"]).size(), 3);
    const std::vector<host::Message> warned = {{"warning", "M2Loader: skin file not found: skin_bytes"}};
    EXPECT_EQ(host::take_messages(), warned);

    // The skin is valid, so the empty result can only come from the empty model bytes. No error is
    // logged for them, whereas an unreadable file does log one.
    const PackedByteArray skin = packed(SkinFile::single_batch(3, {0, 1, 2}).build());
    EXPECT_TRUE(loader->load_m2_from_bytes(PackedByteArray(), skin, "a.m2").is_empty());
    EXPECT_TRUE(loader->load_m2_animated_from_bytes(PackedByteArray(), skin, "a.m2").is_empty());
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(M2LoaderTest, VertexStreamsAreMappedAndVanishWhenTheirRangeRunsPastTheEnd) {
    M2File m;
    M2VertexSpec v;
    v.position = {1, 2, 3};
    v.normal = {0.5f, -0.25f, 0.75f};
    v.uv = {0.1f, 0.2f};
    v.uv2 = {0.3f, 0.4f};
    m.vertices = {v, v};
    const Dictionary d = parse(m, {}, false);
    const PackedVector3Array positions = d["vertices"];
    const PackedVector3Array normals = d["normals"];
    ASSERT_EQ(positions.size(), 2);
    // The file's z becomes y and its y becomes negative z: (1, 2, 3) gives (1, 3, -2). Normals
    // turn the same way, while both UV sets pass unchanged.
    EXPECT_VEC3(positions[1], 1, 3, -2);
    EXPECT_VEC3(normals[0], 0.5f, 0.75f, 0.25f);
    EXPECT_EQ(PackedVector2Array(d["uvs"])[0], Vector2(0.1f, 0.2f));
    EXPECT_EQ(PackedVector2Array(d["uvs2"])[1], Vector2(0.3f, 0.4f));

    std::vector<uint8_t> bytes = m.build();
    const RawRef ref = read_raw_ref(bytes, m2_ref::kVertices);
    // The header now claims three vertices where two were written. All four streams come back
    // empty; they are not trimmed to the two vertices that fit.
    patch_ref(bytes, m2_ref::kVertices, ref.count + 1, ref.offset);
    const Dictionary cut = parse(bytes, {}, false);
    for (const char *key : {"vertices", "normals", "uvs", "uvs2"}) EXPECT_EQ(Array(cut[key]).size(), 0) << key;
}

TEST_F(M2LoaderTest, TextureNames) {
    struct Case {
        const char *what;
        uint32_t type;
        const char *name;
        // Given separately because a name may hold NUL bytes, where a plain C string would end:
        // the third case is 7 characters and 2 NULs, so 9.
        size_t length;
        bool terminate;
        const char *expected; // UTF-8 of the engine string
    };
    const Case cases[] = {
        {"backslashes become slashes", 0, "Creature\\Wolf\\Wolf.blp", 22, true, "Creature/Wolf/Wolf.blp"},
        {"only type 0 carries a name", 11, "Skin.blp", 8, true, ""},
        {"stops at the first NUL", 0, "A\\b.blp\0\0", 9, false, "A/b.blp"},
        {"no NUL at all", 0, "plain", 5, false, "plain"},
        {"empty name", 0, "", 0, false, ""},
        {"case kept, one character a byte", 0, "T\xE9st", 4, true, "T\xC3\xA9st"},
    };
    M2File m;
    for (const Case &c : cases) m.textures.push_back({c.type, 0, std::string(c.name, c.length), c.terminate});
    m.textures.push_back({0, 0xFFFFFFFFu, "gone.blp", true}); // its name range is cut below
    std::vector<uint8_t> bytes = m.build();
    const RawRef textures = read_raw_ref(bytes, m2_ref::kTextures);
    // A texture entry takes 16 bytes and its name reference starts at byte 8. With seven textures
    // the last reference lies 16 * 6 + 8 = 104 bytes into the table.
    const size_t last_name = textures.offset + 16 * (m.textures.size() - 1) + 8;
    // Nine bytes starting eight before the end run over by one. The name turns out empty, but the
    // texture keeps its place, so indices into the list still hold.
    patch_ref(bytes, last_name, 9, uint32_t(bytes.size()) - 8);

    const Dictionary d = parse(bytes, {}, false);
    const PackedStringArray names = d["textures"];
    ASSERT_EQ(names.size(), int64_t(m.textures.size()));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(utf8(names[i]), cases[i].expected) << cases[i].what;
    EXPECT_EQ(utf8(names[names.size() - 1]), "");
    EXPECT_EQ(ints(d["texture_types"]), (std::vector<int32_t>{0, 11, 0, 0, 0, 0, 0}));
    // The flags 0xFFFFFFFF come back through a signed 32-bit array, hence -1.
    EXPECT_EQ(ints(d["texture_flags"]).back(), -1);
}

TEST_F(M2LoaderTest, MaterialsAndLookupTables) {
    M2File m;
    m.flags = 0x8;
    m.materials = {{1, 2}, {0xFFFF, 7}};
    m.texture_lookup = {0, 65535};
    m.texture_coord_lookup = {1};
    m.texture_weight_lookup = {2, 3};
    m.texture_transform_lookup = {4};
    m.texture_combiner_lookup = {5, 6, 7}; // read whatever the global flags say
    const Dictionary d = parse(m, {}, false);
    const Dictionary second = dict_at(d["materials"], 1);
    EXPECT_EQ(keys_of(second), (std::vector<std::string>{"flags", "blend_mode"}));
    // 16-bit values widen without a sign: 0xFFFF is 65535 here and in the texture lookup below,
    // not -1.
    EXPECT_EQ(int64_t(second["flags"]), 65535);
    EXPECT_EQ(int64_t(second["blend_mode"]), 7);
    EXPECT_EQ(ints(d["texture_combos"]), (std::vector<int32_t>{0, 65535}));
    EXPECT_EQ(ints(d["texture_coord_combos"]), (std::vector<int32_t>{1}));
    EXPECT_EQ(ints(d["texture_weight_combos"]), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(ints(d["texture_transform_combos"]), (std::vector<int32_t>{4}));
    EXPECT_EQ(ints(d["texture_combiner_combos"]), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(int64_t(d["m2_flags"]), 8);
}

// The first key that can be read gives the value, even if it lies in a later sequence. Colour and
// alpha are looked up separately, so one may come from a key while the other falls back to its
// default of 1.
TEST_F(M2LoaderTest, ColoursAndWeightsTakeTheFirstUsableKey) {
    M2File m;
    M2ColorSpec later; // no keys in sequence 0, keys in sequence 1
    later.color.keys(0);
    later.color.vec3(1, 0, 0.25f, 0.5f, 0.75f).vec3(1, 100, 9, 9, 9);
    // A negative alpha is clamped, so -5 gives 0.
    later.alpha.short_value(0, 0, -5);
    M2ColorSpec half;
    half.alpha.short_value(0, 0, 16384);
    M2ColorSpec cut; // sequence 0 names keys past the end of the file, sequence 1 is fine
    cut.color.vec3(0, 0, 9, 9, 9).vec3(1, 0, 0.1f, 0.2f, 0.3f);
    // The count is one but the offset lies near the top of the 32-bit range, so sequence 0 cannot
    // be read and the colour comes from sequence 1.
    cut.color.keys(0).values_ref = RawRef{1, 0xFFFFFFF0u};
    m.colors = {later, half, cut, M2ColorSpec{}};

    M2Track full, none, negative;
    full.short_value(0, 0, 32767);
    negative.short_value(0, 0, -100);
    m.texture_weights = {full, none, negative};

    const Dictionary d = parse(m, {}, false);
    const Array colors = d["m2_colors"];
    ASSERT_EQ(colors.size(), 4);
    EXPECT_EQ(keys_of(colors[0]), std::vector<std::string>{"color"});
    EXPECT_EQ(Color(Dictionary(colors[0])["color"]), Color(0.25f, 0.5f, 0.75f, 0.0f));
    const Color alpha_half = Dictionary(colors[1])["color"];
    EXPECT_FLOAT_EQ(alpha_half.a, 16384.0f / 32767.0f);
    EXPECT_EQ(Color(Dictionary(colors[2])["color"]), Color(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(Color(Dictionary(colors[3])["color"]), Color(1, 1, 1, 1));
    // 32767 stands for 1, a track without keys gives 1, and -100 is clamped to 0.
    EXPECT_EQ(floats(d["texture_weights"]), (std::vector<float>{1.0f, 1.0f, 0.0f}));
}

// The resting values come from the first key, the speeds from a sequence whose keys span some
// time. The two may therefore come from different sequences, as they do for the moving transform
// here.
TEST_F(M2LoaderTest, TextureTransforms) {
    M2File m;
    M2TextureTransformSpec still;
    M2TextureTransformSpec moving;
    moving.translation.vec3(0, 0, 0.5f, 0.25f, 7); // one key: no speed from here
    moving.translation.vec3(1, 0, 0, 0, 0).vec3(1, 2000, 1, 2, 9);
    moving.rotation.z_rotation(0, 0, 90).z_rotation(0, 0, 0); // no time between keys: passed over
    // The middle key at 0 degrees does not affect the expected speed, which follows from the first
    // and last keys alone.
    moving.rotation.z_rotation(1, 0, 170).z_rotation(1, 500, 0).z_rotation(1, 1000, -170);
    moving.scale.vec3(0, 0, 2, 3, 4);
    m.texture_transforms = {still, moving};

    const Dictionary d = parse(m, {}, false);
    const Array transforms = d["texture_transforms"];
    ASSERT_EQ(transforms.size(), 2);
    const Dictionary a = transforms[0];
    EXPECT_EQ(keys_of(a),
              (std::vector<std::string>{"translation", "rotation", "scale", "translation_speed", "rotation_speed"}));
    EXPECT_EQ(Vector2(a["translation"]), Vector2(0, 0));
    // The rotation is a 2x2 matrix stored row by row, so (1, 0, 0, 1) means no turn, and 90
    // degrees gives (0, -1, 1, 0) below.
    EXPECT_EQ(Vector4(a["rotation"]), Vector4(1, 0, 0, 1));
    EXPECT_EQ(Vector2(a["scale"]), Vector2(1, 1));
    EXPECT_EQ(Vector2(a["translation_speed"]), Vector2(0, 0));
    EXPECT_EQ(double(a["rotation_speed"]), 0.0);

    const Dictionary b = transforms[1];
    EXPECT_EQ(Vector2(b["translation"]), Vector2(0.5f, 0.25f));
    const Vector4 r = b["rotation"]; // 90 degrees about z, first key of the first sequence
    EXPECT_NEAR(r.x, 0, 1e-4);
    EXPECT_NEAR(r.y, -1, 1e-4);
    EXPECT_NEAR(r.z, 1, 1e-4);
    EXPECT_NEAR(r.w, 0, 1e-4);
    EXPECT_EQ(Vector2(b["scale"]), Vector2(2, 3));
    // Key times are in milliseconds: from (0, 0) to (1, 2) in 2000 ms is (0.5, 1) a second. The
    // third component is dropped, here as in the translation and the scale.
    EXPECT_EQ(Vector2(b["translation_speed"]), Vector2(0.5f, 1.0f));
    // 170 to -170 degrees is -340, taken the short way round as +20 degrees in one second.
    EXPECT_NEAR(double(b["rotation_speed"]), 20.0 * 3.14159265 / 180.0, 1e-3);
}

} // namespace
