#pragma once
// Shared layout of M2 and skin files: array references, the tables they reach, and the axis mapping.
#include "common/byte_reader.h"
#include "common/engine.h"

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

// A 16-bit lookup table as the engine's int array.
godot::PackedInt32Array read_u16_table(const Table &table);

} // namespace ironquay
