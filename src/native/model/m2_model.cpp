/*
 * Decodes the model file in two independent passes. read_m2_model fills the tables, bone data and
 * vertex streams that the later stages work from, while read_m2_tables builds the model-wide
 * arrays that go straight into the result. A table whose reference is not usable has count 0, so
 * its loop does not run and its output stays empty. Colour, weight and texture transform tracks
 * are reduced to their first key, with a neutral value where there is none.
 */
#include "model/m2_model.h"

#include "common/engine_text.h"
#include "model/m2_tracks.h"

#include <algorithm>

using namespace godot;

namespace ironquay {

namespace {

// A stored alpha or weight key as a fraction of full scale.
float short_fraction(int16_t v) { return std::clamp(float(v) / 32767.0f, 0.0f, 1.0f); }

// Relies on any_billboard_bone being settled already, since that decides whether influences are
// kept for a model that is not animated.
void read_vertex_streams(M2Model &m) {
    const Table &t = m.vertices;
    if (!t.usable()) return;
    m.positions.resize(t.count);
    m.normals.resize(t.count);
    m.uvs.resize(t.count);
    m.uvs2.resize(t.count);
    Vector3 *pos = m.positions.ptrw();
    Vector3 *nrm = m.normals.ptrw();
    Vector2 *uv = m.uvs.ptrw();
    Vector2 *uv2 = m.uvs2.ptrw();
    const bool influences = m.animated || m.any_billboard_bone;
    if (influences) m.vertex_influences.resize(t.count);
    const ByteSpan &b = t.bytes;
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint64_t at = t.at(i);
        pos[i] = read_mapped_vec3(b, at + m2_vertex::kPosition);
        nrm[i] = read_mapped_vec3(b, at + m2_vertex::kNormal);
        uv[i] = Vector2(read_f32(b, at + m2_vertex::kUv), read_f32(b, at + m2_vertex::kUv + 4));
        uv2[i] = Vector2(read_f32(b, at + m2_vertex::kUv2), read_f32(b, at + m2_vertex::kUv2 + 4));
        if (!influences) continue;
        // One eight-byte read takes in both halves: weights in bytes 0 to 3, slots in bytes 4 to
        // 7. A value of 0x00000201000000FF means weight 255 on slot 1 and no weight on slots 2, 0
        // and 0.
        const uint64_t packed = read_u64(b, at + m2_vertex::kInfluences);
        m.vertex_influences[i] = packed;
        // Slots are recorded even when their weight is 0, because a vertex with no weights at all
        // still has its four slots searched for a billboard bone.
        for (int j = 4; j < 8; ++j) m.used_slots.set(uint8_t(packed >> (8 * j)));
    }
    // An animated model had its influences stored above, so the second pass can index them without
    // a check.
    if (!m.animated) return;
    m.vertex_weights.resize(t.count);
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint64_t packed = m.vertex_influences[i];
        uint32_t w[4], sum = 0;
        for (int j = 0; j < 4; ++j) sum += w[j] = uint8_t(packed >> (8 * j));
        // Dividing by 1 when the sum is 0 avoids a division by zero. Weights 128, 64, 64, 0 sum to
        // 256 and become 0.5, 0.25, 0.25, 0.
        const float scale = float(sum == 0 ? 1 : sum);
        for (int j = 0; j < 4; ++j) m.vertex_weights[i][j] = float(w[j]) / scale;
    }
}

// Only textures of type 0 name a file; the others are chosen at run time.
String texture_name(const ByteSpan &file, const Table &t, uint32_t i) {
    if (read_u32(t.bytes, t.at(i, m2_texture::kType)) != 0) return String();
    // The reference is stored in the texture record, but its offset counts from the start of the
    // file, hence the two different spans.
    const Table name = table_of(file, read_ref(t.bytes, t.at(i, m2_texture::kName)), 1);
    if (!name.usable()) return String();
    return read_name(name.bytes, 0).replace("\\", "/");
}

// Pushes one entry to each of the three arrays per record, with an empty name where none is
// stored, so a texture number fits all three.
void read_textures(const ByteSpan &file, M2Tables &out) {
    const Table t = table_at(file, m2_header::kTextures, kTextureStride);
    for (uint32_t i = 0; i < t.count; ++i) {
        out.texture_types.push_back(read_i32(t.bytes, t.at(i, m2_texture::kType)));
        out.texture_flags.push_back(read_i32(t.bytes, t.at(i, m2_texture::kFlags)));
        out.textures.push_back(texture_name(file, t, i));
    }
}

void read_materials(const ByteSpan &file, M2Tables &out) {
    const Table t = table_at(file, m2_header::kMaterials, kMaterialStride);
    for (uint32_t i = 0; i < t.count; ++i) {
        Dictionary material;
        material["flags"] = int64_t(read_u16(t.bytes, t.at(i, m2_material::kFlags)));
        material["blend_mode"] = int64_t(read_u16(t.bytes, t.at(i, m2_material::kBlendMode)));
        out.materials.push_back(material);
    }
}

// Adds an entry even for a record without keys, which stays opaque white, so that colour numbers
// keep matching positions in the array.
void read_colors(const ByteSpan &file, M2Tables &out) {
    const Table t = table_at(file, m2_header::kColors, kColorStride);
    for (uint32_t i = 0; i < t.count; ++i) {
        Color color(1, 1, 1, 1);
        if (const auto key = first_key(file, t.file_at(i, m2_color::kColor), kVec3Key)) {
            color.r = read_f32(file, *key);
            color.g = read_f32(file, *key + 4);
            color.b = read_f32(file, *key + 8);
        }
        // Alpha has its own track, so either part can be missing without affecting the other. For
        // record 2 of a table at offset 1000 the track is at 1000 + 2 * 40 + 20 = 1100 in the
        // file.
        if (const auto key = first_key(file, t.file_at(i, m2_color::kAlpha), kShortKey)) {
            color.a = short_fraction(read_i16(file, *key));
        }
        Dictionary entry;
        entry["color"] = color;
        out.colors.push_back(entry);
    }
}

void read_texture_weights(const ByteSpan &file, M2Tables &out) {
    const Table t = table_at(file, m2_header::kTextureWeights, kTrackStride);
    if (!t.usable()) return;
    out.texture_weights.resize(t.count);
    float *dst = out.texture_weights.ptrw();
    for (uint32_t i = 0; i < t.count; ++i) {
        const auto key = first_key(file, t.file_at(i), kShortKey);
        // A missing key means full weight. A key of 16384 gives about 0.5, and a negative one is
        // clamped to 0.
        dst[i] = key ? short_fraction(read_i16(file, *key)) : 1.0f;
    }
}

// Keys here are three floats wide, which is the size first_key is given; the third float is
// dropped.
Vector2 vec2_key_or(const ByteSpan &file, uint64_t track_at, Vector2 fallback) {
    const auto key = first_key(file, track_at, kVec3Key);
    if (!key) return fallback;
    return Vector2(read_f32(file, *key), read_f32(file, *key + 4));
}

// The upper-left 2 x 2 block of the first rotation key's matrix, row by row.
Vector4 rotation_block(const ByteSpan &file, uint64_t track_at) {
    const auto key = first_key(file, track_at, kQuatKey);
    if (!key) return Vector4(1, 0, 0, 1);
    const Quat q = read_packed_quaternion(file, *key);
    // Holds for a unit quaternion. A quarter turn about z (x = y = 0, z = w = 0.7071) gives 0, -1,
    // 1, 0.
    return Vector4(1.0f - 2.0f * (q.y * q.y + q.z * q.z), 2.0f * (q.x * q.y - q.w * q.z),
                   2.0f * (q.x * q.y + q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z));
}

void read_texture_transforms(const ByteSpan &file, M2Tables &out) {
    const Table t = table_at(file, m2_header::kTextureTransforms, kTextureTransformStride);
    for (uint32_t i = 0; i < t.count; ++i) {
        // Track positions are offsets into the whole file, as first_key and the speed estimates
        // take the file and not the table's bytes.
        const uint64_t translation = t.file_at(i, m2_texture_transform::kTranslation);
        const uint64_t rotation = t.file_at(i, m2_texture_transform::kRotation);
        const uint64_t scale = t.file_at(i, m2_texture_transform::kScale);
        Dictionary entry;
        entry["translation"] = vec2_key_or(file, translation, Vector2(0, 0));
        entry["rotation"] = rotation_block(file, rotation);
        entry["scale"] = vec2_key_or(file, scale, Vector2(1, 1));
        entry["translation_speed"] = estimate_translation_speed(file, translation);
        entry["rotation_speed"] = estimate_rotation_speed(file, rotation);
        out.texture_transforms.push_back(entry);
    }
}

// Copies bone types and lookup values into plain vectors, sized to their tables so that an index
// below the vector's size is a valid record.
void read_influence_tables(M2Model &m) {
    m.bone_billboard_types.resize(m.bones.count);
    for (uint32_t i = 0; i < m.bones.count; ++i) {
        m.bone_billboard_types[i] = uint8_t(billboard_type(read_u32(m.bones.bytes, m.bones.at(i, m2_bone::kFlags))));
        m.any_billboard_bone = m.any_billboard_bone || m.bone_billboard_types[i] != 0;
    }
    m.bone_lookup_values.resize(m.bone_lookup.count);
    for (uint32_t i = 0; i < m.bone_lookup.count; ++i) {
        m.bone_lookup_values[i] = read_u16(m.bone_lookup.bytes, m.bone_lookup.at(i));
    }
}

} // namespace

M2Model read_m2_model(const ByteSpan &file, std::string path_utf8, bool animated) {
    M2Model m;
    m.file = file;
    m.path_utf8 = std::move(path_utf8);
    m.animated = animated;
    m.sequences = table_at(file, m2_header::kSequences, kSequenceStride);
    m.bones = table_at(file, m2_header::kBones, kBoneStride);
    m.vertices = table_at(file, m2_header::kVertices, kVertexStride);
    m.bone_lookup = table_at(file, m2_header::kBoneLookup, 2);
    // Must come before read_vertex_streams, which reads the any_billboard_bone flag set here.
    read_influence_tables(m);
    read_vertex_streams(m);
    return m;
}

M2Tables read_m2_tables(const ByteSpan &file) {
    M2Tables out;
    read_textures(file, out);
    read_materials(file, out);
    out.texture_combos = read_u16_table(table_at(file, m2_header::kTextureLookup, 2));
    out.texture_coord_combos = read_u16_table(table_at(file, m2_header::kTextureCoordLookup, 2));
    out.texture_weight_combos = read_u16_table(table_at(file, m2_header::kTextureWeightLookup, 2));
    out.texture_transform_combos = read_u16_table(table_at(file, m2_header::kTextureTransformLookup, 2));
    // This reference starts at 304 and ends at 312, exactly kM2HeaderSize, so the header size
    // check just covers it.
    out.texture_combiner_combos = read_u16_table(table_at(file, m2_header::kTextureCombinerLookup, 2));
    read_colors(file, out);
    read_texture_weights(file, out);
    read_texture_transforms(file, out);
    return out;
}

} // namespace ironquay
