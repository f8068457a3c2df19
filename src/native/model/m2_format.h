#pragma once
// Shared layout of M2 and skin files: array references, the tables they reach, and the axis mapping.
#include "common/byte_reader.h"
#include "common/engine.h"

#include <bitset>

namespace ironquay {

constexpr uint32_t kM2Magic = 0x3032444D;   // "MD20"
constexpr uint32_t kSkinMagic = 0x4E494B53; // "SKIN"
constexpr size_t kM2HeaderSize = 312;
constexpr size_t kSkinHeaderSize = 48;

constexpr uint32_t kSequenceStride = 64;
constexpr uint32_t kBoneStride = 88;
constexpr uint32_t kVertexStride = 48;
constexpr uint32_t kColorStride = 40;
constexpr uint32_t kTextureStride = 16;
constexpr uint32_t kTrackStride = 20;
constexpr uint32_t kTextureTransformStride = 60;
constexpr uint32_t kMaterialStride = 4;
constexpr uint32_t kSubmeshStride = 48;
constexpr uint32_t kBatchStride = 24;
constexpr uint32_t kRefStride = 8;

// Value sizes of track keys.
constexpr uint32_t kVec3Key = 12;
constexpr uint32_t kQuatKey = 8;
constexpr uint32_t kShortKey = 2;

// Bone flags that make a bone face the camera.
constexpr uint32_t kBillboardMask = 0x78;

// Field offsets of the records the loader reads, each layout named once.
namespace m2_sequence {
constexpr uint32_t kId = 0;
constexpr uint32_t kVariation = 2;
constexpr uint32_t kDuration = 4; // milliseconds
constexpr uint32_t kAliasNext = 62;
} // namespace m2_sequence

namespace m2_bone {
constexpr uint32_t kId = 0;
constexpr uint32_t kFlags = 4;
constexpr uint32_t kParent = 8;
constexpr uint32_t kTranslation = 16; // tracks
constexpr uint32_t kRotation = 36;
constexpr uint32_t kScale = 56;
constexpr uint32_t kPivot = 76;
} // namespace m2_bone

namespace m2_vertex {
constexpr uint32_t kPosition = 0;
constexpr uint32_t kInfluences = 12; // four weight bytes, then four bone slot bytes
constexpr uint32_t kNormal = 20;
constexpr uint32_t kUv = 32;
constexpr uint32_t kUv2 = 40;
} // namespace m2_vertex

namespace m2_color {
constexpr uint32_t kColor = 0; // tracks
constexpr uint32_t kAlpha = 20;
} // namespace m2_color

namespace m2_texture {
constexpr uint32_t kType = 0;
constexpr uint32_t kFlags = 4;
constexpr uint32_t kName = 8; // array reference to the name's bytes
} // namespace m2_texture

namespace m2_texture_transform {
constexpr uint32_t kTranslation = 0; // tracks
constexpr uint32_t kRotation = 20;
constexpr uint32_t kScale = 40;
} // namespace m2_texture_transform

namespace m2_material {
constexpr uint32_t kFlags = 0;
constexpr uint32_t kBlendMode = 2;
} // namespace m2_material

// An animated-value track: the outer array references of key times and of key values.
namespace m2_track {
constexpr uint32_t kTimes = 4;
constexpr uint32_t kValues = 12;
} // namespace m2_track

// Header positions of the skin's array references.
namespace skin_header {
constexpr uint64_t kVertexLookup = 4;
constexpr uint64_t kTriangles = 12;
constexpr uint64_t kBoneSlots = 20;
constexpr uint64_t kSubmeshes = 28;
constexpr uint64_t kBatches = 36;
} // namespace skin_header

namespace skin_submesh {
constexpr uint32_t kLevel = 2; // high half of the triangle index start
constexpr uint32_t kIndexStart = 8;
constexpr uint32_t kIndexCount = 10;
constexpr uint32_t kBoneCount = 12;
constexpr uint32_t kBoneComboIndex = 14;
} // namespace skin_submesh

namespace skin_batch {
constexpr uint32_t kFlags = 0;
constexpr uint32_t kPriorityPlane = 1;
constexpr uint32_t kShaderId = 2;
constexpr uint32_t kSubmesh = 4;
constexpr uint32_t kFlags2 = 6;
constexpr uint32_t kColorIndex = 8;
constexpr uint32_t kMaterialId = 10;
constexpr uint32_t kMaterialLayer = 12;
constexpr uint32_t kTextureCount = 14;
constexpr uint32_t kTextureComboIndex = 16;
constexpr uint32_t kTextureCoordComboIndex = 18;
constexpr uint32_t kTextureWeightComboIndex = 20;
constexpr uint32_t kTextureTransformComboIndex = 22;
} // namespace skin_batch

struct ArrayRef {
    uint32_t count = 0;
    uint32_t offset = 0;
};

inline ArrayRef read_ref(const ByteSpan &s, uint64_t at) {
    return ArrayRef{read_u32(s, at), read_u32(s, at + 4)};
}

// A reference is usable when it names at least one record and every record lies inside the file.
inline bool usable(const ByteSpan &file, const ArrayRef &ref, uint64_t stride) {
    return ref.count != 0 && file.has(ref.offset, uint64_t(ref.count) * stride);
}

// The records an array reference reaches: empty (count 0) when the reference is not usable, so every
// record index below count is inside the file.
struct Table {
    ByteSpan bytes;
    uint32_t count = 0;
    uint32_t stride = 0;
    uint64_t offset = 0; // where the records start in the file

    bool usable() const { return count != 0; }
    uint64_t at(uint32_t index, uint32_t field = 0) const { return uint64_t(index) * stride + field; }
    // The same position as an offset into the whole file.
    uint64_t file_at(uint32_t index, uint32_t field = 0) const { return offset + at(index, field); }
};

inline Table table_of(const ByteSpan &file, const ArrayRef &ref, uint32_t stride) {
    Table t;
    t.stride = stride;
    if (!usable(file, ref, stride)) return t;
    t.count = ref.count;
    t.offset = ref.offset;
    t.bytes = file.sub(ref.offset, uint64_t(ref.count) * stride);
    return t;
}

inline Table table_at(const ByteSpan &file, uint64_t ref_at, uint32_t stride) {
    return table_of(file, read_ref(file, ref_at), stride);
}

// File (x, y, z) to engine (x, z, -y): the one mapping for positions, normals and pivots.
inline godot::Vector3 map_axes(float x, float y, float z) { return godot::Vector3(x, z, -y); }

inline godot::Vector3 read_mapped_vec3(const ByteSpan &s, uint64_t at) {
    return map_axes(read_f32(s, at), read_f32(s, at + 4), read_f32(s, at + 8));
}

// The tables of a skin profile. Every table is empty when its reference is not usable.
struct SkinTables {
    Table lookup;     // unsigned 16-bit model vertex numbers
    Table triangles;  // unsigned 16-bit positions in the lookup
    Table bone_slots; // four unsigned 8-bit slots per lookup position; optional
    Table submeshes;
    Table batches;
    // Every bone slot value the vertices or the skin's slot table hold (filled by the skin stage when a
    // bone is a billboard).
    std::bitset<256> used_slots;
};

// The tables of a skin whose header has been checked.
SkinTables read_skin_tables(const ByteSpan &skin);

inline uint16_t lookup_at(const SkinTables &skin, uint32_t k) {
    return read_u16(skin.lookup.bytes, skin.lookup.at(k));
}
inline uint16_t triangle_at(const SkinTables &skin, uint64_t i) { return read_u16(skin.triangles.bytes, i * 2); }

struct Submesh {
    uint32_t index = 0;       // its number in the skin
    uint32_t index_start = 0; // position in the triangle indices
    uint16_t index_count = 0;
    uint16_t bone_count = 0;
    uint16_t bone_combo_index = 0;
};

Submesh read_submesh(const SkinTables &skin, uint32_t index);

struct SkinBatch {
    uint8_t flags = 0;
    uint8_t priority_plane = 0;
    uint16_t shader_id = 0;
    uint16_t submesh = 0;
    uint16_t flags2 = 0;
    uint16_t color_index = 0;
    uint16_t material_id = 0;
    uint16_t material_layer = 0;
    uint16_t texture_count = 0;
    uint16_t texture_combo_index = 0;
    uint16_t texture_coord_combo_index = 0;
    uint16_t texture_weight_combo_index = 0;
    uint16_t texture_transform_combo_index = 0;
};

SkinBatch read_skin_batch(const SkinTables &skin, uint32_t index);

// A 16-bit lookup table as the engine's int array.
godot::PackedInt32Array read_u16_table(const Table &table);

} // namespace ironquay
