#include "model/m2_animation.h"

#include "model/m2_tracks.h"

#include <algorithm>
#include <array>
#include <limits>

using namespace godot;

namespace ironquay {

namespace {

constexpr uint64_t kBoneTranslation = 16;
constexpr uint64_t kBoneRotation = 36;
constexpr uint64_t kBoneScale = 56;
constexpr uint64_t kBonePivot = 76;
constexpr uint16_t kNoParent = 0xFFFF;

bool prefers_quietest_idle(const std::string &path_utf8) {
    std::string lowered = path_utf8;
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    // Roosting gryphons flap wildly in their busiest idle; the calm one looks right.
    return lowered.find("gryphonroost") != std::string::npos;
}

Dictionary bone_dictionary(const M2Model &model, uint32_t bone, uint32_t sequence) {
    const ByteSpan &file = model.file;
    const M2Keys &keys = model.keys;
    const uint64_t at = model.bones.file_at(bone);
    const uint16_t parent = read_u16(file, at + 8);
    Dictionary d;
    d[keys.id] = int64_t(read_i32(file, at));
    d[keys.flags] = int64_t(read_i32(file, at + 4));
    d[keys.parent] = parent == kNoParent ? int64_t(-1) : int64_t(parent);
    d[keys.pivot] = read_mapped_vec3(file, at + kBonePivot);
    d[keys.translation] = sequence_keys(model, at + kBoneTranslation, sequence, KeyKind::Translation);
    d[keys.rotation] = sequence_keys(model, at + kBoneRotation, sequence, KeyKind::Rotation);
    d[keys.scale] = sequence_keys(model, at + kBoneScale, sequence, KeyKind::Scale);
    return d;
}

} // namespace

void build_skinned_surface(const M2Model &model, const SkinTables &skin, const Submesh &submesh, uint64_t batch_at,
                           bool billboards, CornerCache &cache, Array &surfaces) {
    const uint32_t triangles = submesh.index_count / 3;
    const int64_t capacity = int64_t(triangles) * 3;
    // The per-vertex weights exist only for a model read as animated.
    if (capacity == 0 || !model.vertices.usable() || model.vertex_weights.size() != model.vertices.count) return;

    PackedVector3Array positions, normals;
    PackedVector2Array uvs, uvs2;
    PackedInt32Array bones, indices;
    PackedFloat32Array weights, billboard;
    positions.resize(capacity);
    normals.resize(capacity);
    uvs.resize(capacity);
    uvs2.resize(capacity);
    bones.resize(capacity * 4);
    weights.resize(capacity * 4);
    indices.resize(capacity);
    Vector3 *out_pos = positions.ptrw();
    Vector3 *out_nrm = normals.ptrw();
    Vector2 *out_uv = uvs.ptrw();
    Vector2 *out_uv2 = uvs2.ptrw();
    int32_t *out_bones = bones.ptrw();
    float *out_weights = weights.ptrw();
    int32_t *out_indices = indices.ptrw();
    float *out_billboard = nullptr;

    const Vector3 *src_pos = model.positions.ptr();
    const Vector3 *src_nrm = model.normals.ptr();
    const Vector2 *src_uv = model.uvs.ptr();
    const Vector2 *src_uv2 = model.uvs2.ptr();

    int64_t n = 0;
    int64_t billboard_count = 0;
    uint32_t billboard_flags = 0;
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint64_t first = uint64_t(submesh.index_start) + uint64_t(t) * 3;
        // Corners in the engine's winding: a, c, b.
        uint32_t k[3] = {read_u16(skin.triangles.bytes, first * 2), read_u16(skin.triangles.bytes, (first + 2) * 2),
                         read_u16(skin.triangles.bytes, (first + 1) * 2)};
        uint32_t v[3];
        bool whole = true;
        for (int i = 0; i < 3 && whole; ++i) {
            whole = k[i] < skin.lookup.count;
            if (whole) {
                v[i] = read_u16(skin.lookup.bytes, skin.lookup.at(k[i]));
                whole = v[i] < model.vertices.count;
            }
        }
        // Only whole triangles: a lone corner would shift every later triangle of the list.
        if (!whole) continue;
        for (int i = 0; i < 3; ++i, ++n) {
            out_pos[n] = src_pos[v[i]];
            out_nrm[n] = src_nrm[v[i]];
            out_uv[n] = src_uv[v[i]];
            out_uv2[n] = src_uv2[v[i]];
            out_indices[n] = int32_t(n);
            const Corner &corner = cache.corner(model, skin, submesh, k[i], v[i], billboards);
            const std::array<float, 4> &w = model.vertex_weights[v[i]];
            for (int j = 0; j < 4; ++j) {
                out_bones[n * 4 + j] = corner.bones[j];
                out_weights[n * 4 + j] = w[j];
            }
            if (!billboards) continue;
            const int32_t bone = corner.billboard;
            if (bone == kNoBone) continue;
            if (!out_billboard) {
                billboard.resize(capacity * 4);
                out_billboard = billboard.ptrw();
            }
            const BillboardBone bb = read_billboard_bone(model, bone);
            float *entry = out_billboard + n * 4;
            entry[0] = bb.pivot.x;
            entry[1] = bb.pivot.y;
            entry[2] = bb.pivot.z;
            entry[3] = bb.type;
            ++billboard_count;
            billboard_flags |= bb.flags;
        }
    }
    if (n == 0) return;
    if (n != capacity) {
        positions.resize(n);
        normals.resize(n);
        uvs.resize(n);
        uvs2.resize(n);
        bones.resize(n * 4);
        weights.resize(n * 4);
        indices.resize(n);
        if (out_billboard) billboard.resize(n * 4);
    }

    const ByteSpan &b = skin.batches.bytes;
    const M2Keys &keys = model.keys;
    Dictionary d;
    d[keys.vertices] = positions;
    d[keys.normals] = normals;
    d[keys.uvs] = uvs;
    d[keys.uvs2] = uvs2;
    if (billboard_count > 0) {
        d[keys.has_billboard] = true;
        d[keys.billboard_vertex_count] = billboard_count;
        d[keys.billboard_bone_flags] = int64_t(billboard_flags);
        d[keys.billboard_data] = billboard;
    }
    d[keys.bones] = bones;
    d[keys.weights] = weights;
    d[keys.indices] = indices;
    d[keys.material_id] = int64_t(read_u16(b, batch_at + 10));
    d[keys.texture_combo_index] = int64_t(read_u16(b, batch_at + 16));
    d[keys.texture_count] = int64_t(read_u16(b, batch_at + 14));
    d[keys.shader_id] = int64_t(read_u16(b, batch_at + 2));
    d[keys.texture_coord_combo_index] = int64_t(read_u16(b, batch_at + 18));
    d[keys.texture_weight_combo_index] = int64_t(read_u16(b, batch_at + 20));
    d[keys.texture_transform_combo_index] = int64_t(read_u16(b, batch_at + 22));
    d[keys.material_layer] = int64_t(read_u16(b, batch_at + 12));
    d[keys.color_index] = int64_t(read_u16(b, batch_at + 8));
    d[keys.bone_count] = int64_t(submesh.bone_count);
    d[keys.bone_combo_index] = int64_t(submesh.bone_combo_index);
    surfaces.push_back(d);
}

Dictionary sequence_keys(const M2Model &model, uint64_t track_at, uint32_t sequence, KeyKind kind) {
    const ByteSpan &file = model.file;
    const M2Keys &keys = model.keys;
    const Track track = read_track(file, track_at);
    const Table times = inner_array(file, track.times, sequence, 4);
    const Table values = inner_array(file, track.values, sequence, kind == KeyKind::Rotation ? kQuatKey : kVec3Key);
    if (!times.usable() || !values.usable()) return Dictionary();
    const uint32_t n = std::min(times.count, values.count);

    PackedFloat32Array seconds;
    seconds.resize(n);
    float *out_times = seconds.ptrw();
    for (uint32_t i = 0; i < n; ++i) out_times[i] = float(read_u32(times.bytes, times.at(i))) / 1000.0f;

    Dictionary d;
    d[keys.times] = seconds;
    const ByteSpan &vb = values.bytes;
    if (kind == KeyKind::Rotation) {
        PackedVector4Array quats;
        quats.resize(n);
        Vector4 *out = quats.ptrw();
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = values.at(i);
            auto c = [&](uint64_t off) { return (float(read_u16(vb, at + off)) - 32768.0f) / 32767.0f; };
            // File (x, y, z, w) to engine axes, as for positions.
            const Quat q = normalize_or_identity(c(0), c(4), -c(2), c(6));
            out[i] = Vector4(q.x, q.y, q.z, q.w);
        }
        d[keys.values] = quats;
    } else {
        PackedVector3Array vectors;
        vectors.resize(n);
        Vector3 *out = vectors.ptrw();
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = values.at(i);
            const float x = read_f32(vb, at), y = read_f32(vb, at + 4), z = read_f32(vb, at + 8);
            out[i] = kind == KeyKind::Translation ? map_axes(x, y, z) : Vector3(x, y, z);
        }
        d[keys.values] = vectors;
    }
    return d;
}

std::vector<uint64_t> sequence_activities(const M2Model &model) {
    std::vector<uint64_t> activity(model.sequences.count, 0);
    for (uint32_t bone = 0; bone < model.bones.count; ++bone) {
        for (uint64_t track : {kBoneTranslation, kBoneRotation, kBoneScale}) {
            const Table values = table_at(model.file, model.bones.file_at(bone) + track + 12, kRefStride);
            const uint32_t n = std::min(values.count, model.sequences.count);
            for (uint32_t i = 0; i < n; ++i) {
                // Only the stored key count matters here; the keys themselves are not read.
                const uint32_t keys = read_u32(values.bytes, values.at(i));
                if (keys >= 2) activity[i] += keys;
            }
        }
    }
    return activity;
}

int64_t choose_default_sequence(const M2Model &model, const std::vector<uint64_t> &activity) {
    const Table &seqs = model.sequences;
    if (!seqs.usable()) return -1;
    const bool prefer_quietest = prefers_quietest_idle(model.path_utf8);
    int64_t busiest_idle = -1, quietest_idle = -1, busiest = -1, first_idle = -1, first_timed = -1;
    uint64_t busiest_idle_score = 0, busiest_score = 0;
    uint64_t quietest_idle_score = std::numeric_limits<uint64_t>::max();
    for (uint32_t i = 0; i < seqs.count; ++i) {
        if (read_u32(seqs.bytes, seqs.at(i, 4)) == 0) continue;
        const bool idle = read_u16(seqs.bytes, seqs.at(i, 0)) == 0;
        const uint64_t s = activity[i];
        if (first_timed < 0) first_timed = i;
        if (idle && first_idle < 0) first_idle = i;
        if (idle && s > busiest_idle_score) busiest_idle = i, busiest_idle_score = s;
        if (idle && s > 0 && s < quietest_idle_score) quietest_idle = i, quietest_idle_score = s;
        if (s > busiest_score) busiest = i, busiest_score = s;
    }
    if (prefer_quietest && quietest_idle >= 0) return quietest_idle;
    for (int64_t choice : {busiest_idle, busiest, first_idle, first_timed}) {
        if (choice >= 0) return choice;
    }
    return 0;
}

AnimationResult run_animation_stage(const M2Model &model) {
    AnimationResult out;
    const Table &seqs = model.sequences;
    if (!seqs.usable()) return out;
    const std::vector<uint64_t> activity = sequence_activities(model);
    const M2Keys &keys = model.keys;
    for (uint32_t i = 0; i < seqs.count; ++i) {
        Dictionary d;
        d[keys.id] = int64_t(read_u16(seqs.bytes, seqs.at(i, 0)));
        d[keys.variation] = int64_t(read_u16(seqs.bytes, seqs.at(i, 2)));
        d[keys.duration] = int64_t(read_i32(seqs.bytes, seqs.at(i, 4)));
        d[keys.alias_next] = int64_t(read_u16(seqs.bytes, seqs.at(i, 62)));
        d[keys.activity_score] = int64_t(activity[i]);
        out.sequences.push_back(d);
    }
    const uint32_t chosen = uint32_t(choose_default_sequence(model, activity));
    out.sequence_index = chosen;
    out.id = read_u16(seqs.bytes, seqs.at(chosen, 0));
    out.length = float(read_u32(seqs.bytes, seqs.at(chosen, 4))) / 1000.0f;
    out.activity = int64_t(activity[chosen]);
    for (uint32_t bone = 0; bone < model.bones.count; ++bone) out.bones.push_back(bone_dictionary(model, bone, chosen));
    return out;
}

} // namespace ironquay
