#pragma once
// Builds M2 model and skin files: describe the model as plain records, call build() for the bytes.
// Every table is laid out after the 312-byte header, aligned to 4 bytes; callers that need malformed files
// patch the bytes afterwards (patch_ref and the header positions below).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ironquay::writers {

// Header positions of the model's array references.
namespace m2_ref {
constexpr size_t kSequences = 28;
constexpr size_t kBones = 44;
constexpr size_t kVertices = 60;
constexpr size_t kColors = 72;
constexpr size_t kTextures = 80;
constexpr size_t kTextureWeights = 88;
constexpr size_t kTextureTransforms = 96;
constexpr size_t kMaterials = 112;
constexpr size_t kBoneLookup = 120;
constexpr size_t kTextureLookup = 128;
constexpr size_t kTextureCoordLookup = 136;
constexpr size_t kTextureWeightLookup = 144;
constexpr size_t kTextureTransformLookup = 152;
constexpr size_t kTextureCombinerLookup = 304;
} // namespace m2_ref

// Header positions of the skin's array references.
namespace skin_ref {
constexpr size_t kVertexLookup = 4;
constexpr size_t kTriangles = 12;
constexpr size_t kBoneSlots = 20;
constexpr size_t kSubmeshes = 28;
constexpr size_t kBatches = 36;
} // namespace skin_ref

// An array reference as stored: count, then absolute offset.
struct RawRef {
    uint32_t count = 0;
    uint32_t offset = 0;
};

// One animated value: per sequence, key times (ms) and raw key values.
struct M2Track {
    struct Keys {
        std::vector<uint32_t> times;
        std::vector<uint8_t> values; // little-endian values, back to back
        uint32_t value_count = 0;
        std::optional<RawRef> times_ref;  // stored instead of the real reference
        std::optional<RawRef> values_ref;
    };
    uint16_t interpolation = 1;
    int16_t global_sequence = -1;
    std::vector<Keys> sequences;

    Keys &keys(size_t sequence); // grows the sequence list as needed
    M2Track &vec3(size_t sequence, uint32_t time, float x, float y, float z);
    M2Track &short_value(size_t sequence, uint32_t time, int16_t v);
    M2Track &packed_quat(size_t sequence, uint32_t time, uint16_t x, uint16_t y, uint16_t z, uint16_t w);
    // A unit quaternion packed as the file stores it.
    M2Track &quat(size_t sequence, uint32_t time, float x, float y, float z, float w);
    // A rotation of `degrees` about the file's z axis.
    M2Track &z_rotation(size_t sequence, uint32_t time, float degrees);
};

uint16_t pack_quat_component(float c);

struct M2VertexSpec {
    std::array<float, 3> position{0, 0, 0};
    std::array<uint8_t, 4> weights{255, 0, 0, 0};
    std::array<uint8_t, 4> bones{0, 0, 0, 0};
    std::array<float, 3> normal{0, 0, 1};
    std::array<float, 2> uv{0, 0};
    std::array<float, 2> uv2{0, 0};
};

struct M2SequenceSpec {
    uint16_t id = 0;
    uint16_t variation = 0;
    uint32_t duration = 1000;
    uint16_t alias_next = 0;
};

struct M2BoneSpec {
    int32_t id = -1;
    uint32_t flags = 0;
    uint16_t parent = 0xFFFF;
    std::array<float, 3> pivot{0, 0, 0};
    M2Track translation, rotation, scale;
};

struct M2TextureSpec {
    uint32_t type = 0;
    uint32_t flags = 0;
    std::string name;      // stored bytes, as given
    bool terminate = true; // store a NUL after the name (counted in the stored length)
};

struct M2MaterialSpec {
    uint16_t flags = 0;
    uint16_t blend_mode = 0;
};

struct M2ColorSpec {
    M2Track color; // three floats
    M2Track alpha; // signed 16-bit
};

struct M2TextureTransformSpec {
    M2Track translation, rotation, scale;
};

struct M2File {
    uint32_t flags = 0;
    std::vector<M2SequenceSpec> sequences;
    std::vector<M2BoneSpec> bones;
    std::vector<M2VertexSpec> vertices;
    std::vector<M2ColorSpec> colors;
    std::vector<M2TextureSpec> textures;
    std::vector<M2Track> texture_weights;
    std::vector<M2TextureTransformSpec> texture_transforms;
    std::vector<M2MaterialSpec> materials;
    std::vector<uint16_t> bone_lookup;
    std::vector<uint16_t> texture_lookup;
    std::vector<uint16_t> texture_coord_lookup;
    std::vector<uint16_t> texture_weight_lookup;
    std::vector<uint16_t> texture_transform_lookup;
    std::vector<uint16_t> texture_combiner_lookup;

    std::vector<uint8_t> build() const;
};

struct M2SubmeshSpec {
    uint32_t index_start = 0; // stored as high and low halves
    uint16_t index_count = 0;
    uint16_t bone_count = 0;
    uint16_t bone_combo_index = 0;
};

struct M2BatchSpec {
    uint8_t flags = 0;
    uint8_t priority_plane = 0;
    uint16_t shader_id = 0;
    uint16_t submesh = 0;
    uint16_t flags2 = 0;
    uint16_t color_index = 0;
    uint16_t material_id = 0;
    uint16_t material_layer = 0;
    uint16_t texture_count = 1;
    uint16_t texture_combo_index = 0;
    uint16_t texture_coord_combo_index = 0;
    uint16_t texture_weight_combo_index = 0;
    uint16_t texture_transform_combo_index = 0;
};

struct SkinFile {
    std::vector<uint16_t> vertex_lookup;
    std::vector<uint16_t> triangles;
    std::vector<std::array<uint8_t, 4>> bone_slots;
    std::vector<M2SubmeshSpec> submeshes;
    std::vector<M2BatchSpec> batches;

    // An identity vertex lookup over vertex_count vertices, one submesh over all triangles, one batch.
    static SkinFile single_batch(uint16_t vertex_count, std::vector<uint16_t> triangles);
    std::vector<uint8_t> build() const;
};

// A plausible animated creature: a grid of vertices with up to four influences each, triangles split
// into equal submeshes with one batch each, bones with translation, rotation and scale keys in every
// sequence (sequence 0 an idle), two billboarded bones, a few textures and materials.
struct SampleM2Spec {
    uint32_t vertices = 20000;
    uint32_t triangles = 30000;
    uint32_t batches = 40;
    uint32_t bones = 120;
    uint32_t sequences = 30;
    uint32_t keys_per_sequence = 8;
    uint32_t root_bones = 1; // bones without a parent; the rest form a binary tree below them
};
struct SampleM2 {
    M2File model;
    SkinFile skin;
};
SampleM2 sample_m2(const SampleM2Spec &desc = SampleM2Spec{});

void patch_ref(std::vector<uint8_t> &bytes, size_t at, uint32_t count, uint32_t offset);
RawRef read_raw_ref(const std::vector<uint8_t> &bytes, size_t at);

// The skin profile's path next to a model, by the loader's rule.
std::string skin_path_next_to(const std::string &model_path);
void write_m2_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
// Writes the model at model_path and its skin profile beside it.
void write_m2(const std::string &model_path, const M2File &model, const SkinFile &skin);

} // namespace ironquay::writers
