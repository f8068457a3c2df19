#pragma once
// The model file itself: the header's tables and everything read straight out of them.
#include "model/m2_format.h"
#include "model/m2_keys.h"

#include <array>
#include <bitset>
#include <string>
#include <vector>

namespace ironquay {

// Header positions of the array references the loader reads.
namespace m2_header {
constexpr uint64_t kFlags = 16;
constexpr uint64_t kSequences = 28;
constexpr uint64_t kBones = 44;
constexpr uint64_t kVertices = 60;
constexpr uint64_t kColors = 72;
constexpr uint64_t kTextures = 80;
constexpr uint64_t kTextureWeights = 88;
constexpr uint64_t kTextureTransforms = 96;
constexpr uint64_t kMaterials = 112;
constexpr uint64_t kBoneLookup = 120;
constexpr uint64_t kTextureLookup = 128;
constexpr uint64_t kTextureCoordLookup = 136;
constexpr uint64_t kTextureWeightLookup = 144;
constexpr uint64_t kTextureTransformLookup = 152;
constexpr uint64_t kTextureCombinerLookup = 304;
} // namespace m2_header

// What the skin and animation stages need from the model: its bytes, the tables they walk and the
// vertex streams in engine form.
struct M2Model {
    ByteSpan file;
    std::string path_utf8;
    bool animated = false;

    Table sequences;   // stride 64
    Table bones;       // stride 88
    Table vertices;    // stride 48
    Table bone_lookup; // unsigned 16-bit
    // Per-corner work reads these instead of the file: the lookup's values and each bone's billboard
    // type (0 for an ordinary bone).
    std::vector<uint16_t> bone_lookup_values;
    std::vector<uint8_t> bone_billboard_types;
    bool any_billboard_bone = false;
    // Each vertex's weights (low four bytes) and bone slots (high four), kept when influences matter
    // (animated, or some bone is a billboard), with the set of slot values that occur.
    std::vector<uint64_t> vertex_influences;
    std::bitset<256> used_slots;
    // Animated only: each vertex's weights divided by their sum (all 0 when the sum is 0).
    std::vector<std::array<float, 4>> vertex_weights;

    M2Keys keys;

    godot::PackedVector3Array positions; // mapped
    godot::PackedVector3Array normals;   // mapped
    godot::PackedVector2Array uvs;
    godot::PackedVector2Array uvs2;
};

// Reads the tables above and decodes the vertex streams; the header must already have been checked.
M2Model read_m2_model(const ByteSpan &file, std::string path_utf8, bool animated);

// A vertex record's four weights and four bone slots, as stored.
struct VertexInfluences {
    uint8_t weights[4] = {0, 0, 0, 0};
    uint8_t slots[4] = {0, 0, 0, 0};
};

inline VertexInfluences read_vertex_influences(const M2Model &model, uint32_t vertex) {
    const uint64_t packed = vertex < model.vertex_influences.size()
                                ? model.vertex_influences[vertex]
                                : read_u64(model.vertices.bytes, model.vertices.at(vertex, m2_vertex::kInfluences));
    VertexInfluences out;
    for (int j = 0; j < 4; ++j) {
        out.weights[j] = uint8_t(packed >> (8 * j));
        out.slots[j] = uint8_t(packed >> (8 * (j + 4)));
    }
    return out;
}

// Model-wide tables that need nothing but the model file.
struct M2Tables {
    godot::PackedStringArray textures;
    godot::PackedInt32Array texture_types;
    godot::PackedInt32Array texture_flags;
    godot::Array materials;
    godot::PackedInt32Array texture_combos;
    godot::PackedInt32Array texture_coord_combos;
    godot::PackedInt32Array texture_weight_combos;
    godot::PackedInt32Array texture_transform_combos;
    godot::PackedInt32Array texture_combiner_combos;
    godot::Array colors;
    godot::PackedFloat32Array texture_weights;
    godot::Array texture_transforms;
};

M2Tables read_m2_tables(const ByteSpan &file);

// Billboard type of a bone's flags: 1 to 4 by the lowest billboard bit set, 0 for an ordinary bone.
inline int billboard_type(uint32_t flags) {
    if (flags & 0x08) return 1;
    if (flags & 0x10) return 2;
    if (flags & 0x20) return 3;
    if (flags & 0x40) return 4;
    return 0;
}

} // namespace ironquay
