#include "model/m2_skin.h"

#include "common/read_whole_file.h"
#include "model/m2_animation.h"

using namespace godot;

namespace ironquay {

namespace {

// Entries of a skinned surface per corner: position, normal, two uvs, four bones, four weights, index,
// and room for billboard data.
constexpr uint64_t kSurfaceEntriesPerCorner = 3 + 3 + 2 + 2 + 4 + 4 + 1 + 4;

struct Candidate {
    uint32_t batch = 0;
    Submesh submesh;
    uint32_t triangles = 0; // full triangles in its range
};

uint16_t lookup_at(const SkinTables &skin, uint32_t k) { return read_u16(skin.lookup.bytes, skin.lookup.at(k)); }
uint16_t triangle_at(const SkinTables &skin, uint64_t i) { return read_u16(skin.triangles.bytes, i * 2); }

std::vector<Candidate> candidate_batches(const M2Model &model, const SkinTables &skin, uint64_t budget,
                                         uint64_t &index_bound) {
    std::vector<Candidate> out;
    index_bound = 0;
    uint64_t spent = 0;
    const bool billboards = model.any_billboard_bone && model.vertices.usable() && model.bones.usable();
    const bool surfaces = model.animated && model.vertices.usable();
    for (uint32_t b = 0; b < skin.batches.count; ++b) {
        const uint16_t s = read_u16(skin.batches.bytes, skin.batches.at(b, 4));
        if (s >= skin.submeshes.count) continue;
        Candidate c;
        c.batch = b;
        c.submesh = read_submesh(skin, s);
        if (uint64_t(c.submesh.index_start) + c.submesh.index_count > skin.triangles.count) continue;
        c.triangles = c.submesh.index_count / 3;
        const uint64_t corners = uint64_t(c.triangles) * 3;
        uint64_t cost = corners;
        if (surfaces) cost += corners * kSurfaceEntriesPerCorner;
        if (billboards && can_reach_billboard(model, skin, c.submesh)) cost += uint64_t(model.vertices.count) * 4;
        if (spent + cost > budget) continue;
        spent += cost;
        index_bound += corners;
        out.push_back(c);
    }
    return out;
}

struct BillboardMarks {
    PackedFloat32Array data;
    int64_t count = 0;
    uint32_t flags = 0;
};

// Marks, per model vertex, the billboard bone each corner of the batch's triangles hangs on.
BillboardMarks mark_billboards(const M2Model &model, const SkinTables &skin, const Candidate &c, bool billboards,
                               CornerCache &cache) {
    BillboardMarks marks;
    if (!billboards || c.submesh.index_count <= 2) return marks;
    float *dst = nullptr;
    static constexpr int kCornerOrder[3] = {0, 2, 1};
    for (uint32_t t = 0; t < c.triangles; ++t) {
        const uint64_t first = uint64_t(c.submesh.index_start) + uint64_t(t) * 3;
        for (int corner : kCornerOrder) {
            const uint32_t k = triangle_at(skin, first + corner);
            if (k >= skin.lookup.count) continue;
            const uint32_t v = lookup_at(skin, k);
            if (v >= model.vertices.count) continue;
            const int32_t bone = cache.corner(model, skin, c.submesh, k, v, true).billboard;
            if (bone == kNoBone) continue;
            if (!dst) {
                marks.data.resize(int64_t(model.vertices.count) * 4);
                dst = marks.data.ptrw();
            }
            const BillboardBone bb = read_billboard_bone(model, bone);
            float *entry = dst + uint64_t(v) * 4;
            entry[0] = bb.pivot.x;
            entry[1] = bb.pivot.y;
            entry[2] = bb.pivot.z;
            entry[3] = bb.type;
            ++marks.count;
            marks.flags |= bb.flags;
        }
    }
    return marks;
}

Dictionary batch_dictionary(const M2Keys &keys, const SkinTables &skin, const Candidate &c, int64_t index_start,
                            int64_t index_count, const BillboardMarks &marks) {
    const ByteSpan &b = skin.batches.bytes;
    const uint64_t at = skin.batches.at(c.batch);
    Dictionary d;
    d[keys.index_start] = index_start;
    d[keys.index_count] = index_count;
    d[keys.material_id] = int64_t(read_u16(b, at + 10));
    d[keys.texture_combo_index] = int64_t(read_u16(b, at + 16));
    d[keys.texture_count] = int64_t(read_u16(b, at + 14));
    d[keys.shader_id] = int64_t(read_u16(b, at + 2));
    d[keys.texture_coord_combo_index] = int64_t(read_u16(b, at + 18));
    d[keys.texture_weight_combo_index] = int64_t(read_u16(b, at + 20));
    d[keys.texture_transform_combo_index] = int64_t(read_u16(b, at + 22));
    d[keys.material_layer] = int64_t(read_u16(b, at + 12));
    d[keys.color_index] = int64_t(read_u16(b, at + 8));
    d[keys.priority_plane] = int64_t(read_u8(b, at + 1));
    d[keys.skin_flags] = int64_t(read_u8(b, at + 0));
    d[keys.skin_flags2] = int64_t(read_u16(b, at + 6));
    d[keys.bone_count] = int64_t(c.submesh.bone_count);
    d[keys.bone_combo_index] = int64_t(c.submesh.bone_combo_index);
    if (marks.count > 0) {
        d[keys.has_billboard] = true;
        d[keys.billboard_vertex_count] = marks.count;
        d[keys.billboard_bone_flags] = int64_t(marks.flags);
        d[keys.billboard_data] = marks.data;
    }
    return d;
}

} // namespace

Submesh read_submesh(const SkinTables &skin, uint32_t index) {
    const ByteSpan &b = skin.submeshes.bytes;
    const uint64_t at = skin.submeshes.at(index);
    Submesh s;
    s.index = index;
    s.index_start = uint32_t(read_u16(b, at + 2)) * 65536u + read_u16(b, at + 8);
    s.index_count = read_u16(b, at + 10);
    s.bone_count = read_u16(b, at + 12);
    s.bone_combo_index = read_u16(b, at + 14);
    return s;
}

bool can_reach_billboard(const M2Model &model, const SkinTables &skin, const Submesh &submesh) {
    if (!model.any_billboard_bone || !model.vertices.usable() || !model.bones.usable()) return false;
    for (uint32_t slot = 0; slot < 256; ++slot) {
        if (!skin.used_slots.test(slot)) continue;
        const size_t position = size_t(submesh.bone_combo_index) + slot;
        const uint32_t bone = position < model.bone_lookup_values.size() ? model.bone_lookup_values[position] : slot;
        if (bone < model.bone_billboard_types.size() && model.bone_billboard_types[bone] != 0) return true;
    }
    return false;
}

int32_t pick_billboard_bone(const M2Model &model, const VertexInfluences &vertex, const int32_t (&bones)[4]) {
    const bool all_zero = (vertex.weights[0] | vertex.weights[1] | vertex.weights[2] | vertex.weights[3]) == 0;
    int32_t best = kNoBone;
    int best_weight = -1;
    for (int j = 0; j < 4; ++j) {
        const int weight = vertex.weights[j];
        if (!all_zero && weight == 0) continue;
        if (weight <= best_weight) continue; // the lower j keeps a tie
        const int32_t bone = bones[j];
        if (bone < 0 || size_t(bone) >= model.bone_billboard_types.size()) continue;
        if (model.bone_billboard_types[size_t(bone)] == 0) continue;
        best = bone;
        best_weight = weight;
    }
    return best;
}

const Corner &CornerCache::corner(const M2Model &model, const SkinTables &skin, const Submesh &submesh, uint32_t k,
                                  uint32_t vertex, bool billboards) {
    Corner *slot = &scratch_;
    if (k < positions_) {
        if (submesh_ != submesh.index + 1 || corners_.size() >= 0xFFFF) {
            submesh_ = submesh.index + 1;
            corners_.clear();
            generation_ = (generation_ + 1) & 0xFFFF;
            if (generation_ == 0 || entries_.empty()) { // first use, or every generation number spent
                entries_.assign(positions_, 0);
                generation_ = 1;
            }
        }
        const uint32_t entry = entries_[k];
        if ((entry >> 16) == generation_) return corners_[entry & 0xFFFF];
        entries_[k] = (generation_ << 16) | uint32_t(corners_.size());
        slot = &corners_.emplace_back();
    }
    const VertexInfluences inf = read_vertex_influences(model, vertex);
    for (int j = 0; j < 4; ++j) slot->bones[j] = resolve_influence_bone(model, skin, submesh, k, inf, j);
    slot->billboard = billboards ? pick_billboard_bone(model, inf, slot->bones) : kNoBone;
    return *slot;
}

BillboardBone read_billboard_bone(const M2Model &model, int32_t bone) {
    BillboardBone out;
    const uint32_t flags = read_u32(model.bones.bytes, model.bones.at(uint32_t(bone), 4));
    out.pivot = read_mapped_vec3(model.bones.bytes, model.bones.at(uint32_t(bone), 76));
    out.type = float(billboard_type(flags));
    out.flags = flags & kBillboardMask;
    return out;
}

std::string skin_path_for(const std::string &model_path_utf8) {
    const size_t dot = model_path_utf8.rfind('.');
    return (dot == std::string::npos ? model_path_utf8 : model_path_utf8.substr(0, dot)) + "00.skin";
}

void run_skin_stage(const M2Model &model, SkinResult &out) {
    const std::string path = skin_path_for(model.path_utf8);
    const String skin_path = String::utf8(path.data(), int64_t(path.size()));
    const PackedByteArray bytes = read_whole_file(skin_path);
    read_skin(model, span_of(bytes), skin_path, out);
}

void read_skin(const M2Model &model, const ByteSpan &bytes, const String &skin_path, SkinResult &out,
               uint64_t output_budget) {
    if (bytes.size < kSkinHeaderSize) {
        UtilityFunctions::push_warning("M2Loader: skin file not found: ", skin_path);
        return;
    }
    if (read_u32(bytes, 0) != kSkinMagic) {
        UtilityFunctions::push_warning("M2Loader: skin file missing or invalid: ", skin_path);
        return;
    }
    SkinTables skin;
    skin.skin = bytes;
    skin.lookup = table_at(bytes, skin_header::kVertexLookup, 2);
    skin.triangles = table_at(bytes, skin_header::kTriangles, 2);
    skin.bone_slots = table_at(bytes, skin_header::kBoneSlots, 4);
    skin.submeshes = table_at(bytes, skin_header::kSubmeshes, kSubmeshStride);
    skin.batches = table_at(bytes, skin_header::kBatches, kBatchStride);
    if (!skin.lookup.usable() || !skin.triangles.usable() || !skin.submeshes.usable() || !skin.batches.usable()) {
        return;
    }
    if (model.any_billboard_bone) {
        skin.used_slots = model.used_slots;
        for (uint64_t i = 0; i < skin.bone_slots.bytes.size; ++i) skin.used_slots.set(read_u8(skin.bone_slots.bytes, i));
    }

    uint64_t index_bound = 0;
    const std::vector<Candidate> candidates = candidate_batches(model, skin, output_budget, index_bound);
    if (index_bound > 0) out.indices.resize(int64_t(index_bound));
    int32_t *indices = index_bound > 0 ? out.indices.ptrw() : nullptr;
    uint64_t length = 0;
    CornerCache cache(skin.lookup.count);
    const bool surfaces = model.animated && model.vertices.usable();

    for (const Candidate &c : candidates) {
        const uint64_t index_start = length;
        for (uint32_t t = 0; t < c.triangles; ++t) {
            const uint64_t first = uint64_t(c.submesh.index_start) + uint64_t(t) * 3;
            const uint16_t a = triangle_at(skin, first);
            const uint16_t b = triangle_at(skin, first + 1);
            const uint16_t cc = triangle_at(skin, first + 2);
            if (a >= skin.lookup.count || b >= skin.lookup.count || cc >= skin.lookup.count) continue;
            // The file winds its triangles the other way round from the engine.
            indices[length++] = lookup_at(skin, a);
            indices[length++] = lookup_at(skin, cc);
            indices[length++] = lookup_at(skin, b);
        }
        const uint64_t index_count = length - index_start;
        if (index_count < 1) continue;
        const bool billboards = can_reach_billboard(model, skin, c.submesh);
        const BillboardMarks marks = mark_billboards(model, skin, c, billboards, cache);
        out.batches.push_back(batch_dictionary(model.keys, skin, c, int64_t(index_start), int64_t(index_count), marks));
        if (surfaces) {
            build_skinned_surface(model, skin, c.submesh, skin.batches.at(c.batch), billboards, cache,
                                  out.animated_surfaces);
        }
    }
    if (index_bound > 0 && length != index_bound) out.indices.resize(int64_t(length));
}

} // namespace ironquay
