/*
 * Decodes the tables of a skin and plain 16-bit lists from raw bytes. read_skin_tables comes
 * first: it finds the tables through the header, and read_submesh and read_skin_batch then pick
 * single records out of them by index. Values are read field by field at named offsets instead of
 * casting the bytes to a struct, so padding and alignment play no part.
 */
#include "model/m2_format.h"

namespace ironquay {

// Entries are widened as unsigned, so 65535 stays 65535 and does not become -1. An unusable table
// gives an empty array.
godot::PackedInt32Array read_u16_table(const Table &table) {
    godot::PackedInt32Array out;
    if (!table.usable()) return out;
    out.resize(table.count);
    int32_t *dst = out.ptrw();
    for (uint32_t i = 0; i < table.count; ++i) dst[i] = read_u16(table.bytes, table.at(i));
    return out;
}

SkinTables read_skin_tables(const ByteSpan &bytes) {
    SkinTables skin;
    // The last argument is the size of one entry in bytes; a wrong one would shift every entry
    // after the first.
    skin.lookup = table_at(bytes, skin_header::kVertexLookup, 2);
    skin.triangles = table_at(bytes, skin_header::kTriangles, 2);
    skin.bone_slots = table_at(bytes, skin_header::kBoneSlots, 4);
    skin.submeshes = table_at(bytes, skin_header::kSubmeshes, kSubmeshStride);
    skin.batches = table_at(bytes, skin_header::kBatches, kBatchStride);
    return skin;
}

// The index is not compared with the table's count here, so the caller has to stay within it.
Submesh read_submesh(const SkinTables &skin, uint32_t index) {
    const ByteSpan &b = skin.submeshes.bytes;
    const uint64_t at = skin.submeshes.at(index);
    Submesh s;
    s.index = index;
    // A 16-bit start cannot reach past 65535, so the level supplies the upper half: level 1 with
    // start 100 means index 65636.
    s.index_start =
        uint32_t(read_u16(b, at + skin_submesh::kLevel)) * 65536u + read_u16(b, at + skin_submesh::kIndexStart);
    s.index_count = read_u16(b, at + skin_submesh::kIndexCount);
    s.bone_count = read_u16(b, at + skin_submesh::kBoneCount);
    s.bone_combo_index = read_u16(b, at + skin_submesh::kBoneComboIndex);
    return s;
}

SkinBatch read_skin_batch(const SkinTables &skin, uint32_t index) {
    const ByteSpan &b = skin.batches.bytes;
    const uint64_t at = skin.batches.at(index);
    SkinBatch r;
    // The first two fields are single bytes and the rest are unsigned 16-bit values, passed on
    // without interpreting special values.
    r.flags = read_u8(b, at + skin_batch::kFlags);
    r.priority_plane = read_u8(b, at + skin_batch::kPriorityPlane);
    r.shader_id = read_u16(b, at + skin_batch::kShaderId);
    r.submesh = read_u16(b, at + skin_batch::kSubmesh);
    r.flags2 = read_u16(b, at + skin_batch::kFlags2);
    r.color_index = read_u16(b, at + skin_batch::kColorIndex);
    r.material_id = read_u16(b, at + skin_batch::kMaterialId);
    r.material_layer = read_u16(b, at + skin_batch::kMaterialLayer);
    r.texture_count = read_u16(b, at + skin_batch::kTextureCount);
    r.texture_combo_index = read_u16(b, at + skin_batch::kTextureComboIndex);
    r.texture_coord_combo_index = read_u16(b, at + skin_batch::kTextureCoordComboIndex);
    r.texture_weight_combo_index = read_u16(b, at + skin_batch::kTextureWeightComboIndex);
    r.texture_transform_combo_index = read_u16(b, at + skin_batch::kTextureTransformComboIndex);
    return r;
}

} // namespace ironquay
