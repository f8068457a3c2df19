#include "model/m2_skin.h"

#include <array>
#include <vector>

using namespace godot;

namespace ironquay {

namespace {

constexpr int32_t kNoBone = -1;

// Entries of a skinned surface per corner: position, normal, two uvs, four bones, four weights, index,
// and room for billboard data.
constexpr uint64_t kSurfaceEntriesPerCorner = 3 + 3 + 2 + 2 + 4 + 4 + 1 + 4;

// Whether any slot value in use can lead to a billboard bone in this submesh: batches for which it
// cannot skip the per-corner search, with the same result.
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

// The model bone that influence j of the vertex at skin position k belongs to in this submesh: the
// skin's bone slot for k (else the vertex's own) through the submesh's part of the bone lookup table,
// or the slot itself past the table's end.
int32_t resolve_influence_bone(const M2Model &model, const SkinTables &skin, const Submesh &submesh, uint32_t k,
                               const VertexInfluences &vertex, int j) {
    uint32_t slot = vertex.slots[j];
    if (k < skin.bone_slots.count) slot = read_u8(skin.bone_slots.bytes, skin.bone_slots.at(k, uint32_t(j)));
    const size_t position = size_t(submesh.bone_combo_index) + slot;
    if (position < model.bone_lookup_values.size()) return model.bone_lookup_values[position];
    return int32_t(slot);
}

// Given the four resolved bones of a vertex: the heaviest influence that reaches a billboard bone
// (lower j on ties; every influence counts when no weight is set), or kNoBone.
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

// Everything a corner needs that depends only on its submesh and skin position.
struct Corner {
    int32_t bones[4];
    int32_t billboard; // kNoBone or the bone the vertex turns with
};

// Batches look each skin position up once instead of once per corner: a small table of the corners
// computed since the submesh last changed, reached through one 32-bit entry per skin position.
class CornerCache {
public:
    explicit CornerCache(uint32_t positions) : positions_(positions) {}
    // billboards: whether the submesh can reach a billboard bone at all (the same for every call on
    // one submesh); when it cannot, the search is skipped and the answer is kNoBone.
    const Corner &corner(const M2Model &model, const SkinTables &skin, const Submesh &submesh, uint32_t k,
                         uint32_t vertex, bool billboards);

private:
    uint32_t positions_ = 0;
    uint32_t submesh_ = 0;    // submesh number + 1 of the current generation
    uint32_t generation_ = 0; // high half of an entry; the low half indexes corners_
    Corner scratch_{};
    std::vector<uint32_t> entries_;
    std::vector<Corner> corners_;
};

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

// Per-vertex billboard data of a batch or a surface: four floats an entry (the bone's pivot in engine
// axes, its type), zero for entries that do not turn, allocated on the first mark.
struct BillboardMarks {
    PackedFloat32Array data;
    float *entries = nullptr;
    int64_t count = 0;
    uint32_t flags = 0;

    void mark(const M2Model &model, int32_t bone, uint64_t entry, uint64_t entry_count) {
        if (!entries) {
            data.resize(int64_t(entry_count) * 4);
            entries = data.ptrw();
        }
        const ByteSpan &bones = model.bones.bytes;
        const uint32_t bone_flags = read_u32(bones, model.bones.at(uint32_t(bone), m2_bone::kFlags));
        const Vector3 pivot = read_mapped_vec3(bones, model.bones.at(uint32_t(bone), m2_bone::kPivot));
        float *out = entries + entry * 4;
        out[0] = pivot.x;
        out[1] = pivot.y;
        out[2] = pivot.z;
        out[3] = float(billboard_type(bone_flags));
        ++count;
        flags |= bone_flags & kBillboardMask;
    }
};

// A batch whose submesh exists and whose triangle range lies inside the skin.
struct Candidate {
    uint32_t index = 0; // its number in the skin
    SkinBatch batch;
    Submesh submesh;
    uint32_t triangles = 0; // full triangles in its range
};

std::vector<Candidate> candidate_batches(const M2Model &model, const SkinTables &skin, uint64_t budget,
                                         uint64_t &index_bound) {
    std::vector<Candidate> out;
    index_bound = 0;
    uint64_t spent = 0;
    const bool billboards = model.any_billboard_bone && model.vertices.usable() && model.bones.usable();
    const bool surfaces = model.animated && model.vertices.usable();
    for (uint32_t b = 0; b < skin.batches.count; ++b) {
        Candidate c;
        c.index = b;
        c.batch = read_skin_batch(skin, b);
        if (c.batch.submesh >= skin.submeshes.count) continue;
        c.submesh = read_submesh(skin, c.batch.submesh);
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

// Appends the model vertices of the batch's triangles to indices from length on, skipping triangles with
// a corner past the lookup. The file winds its triangles the other way round from the engine.
void append_indices(const SkinTables &skin, const Candidate &c, int32_t *indices, uint64_t &length) {
    for (uint32_t t = 0; t < c.triangles; ++t) {
        const uint64_t first = uint64_t(c.submesh.index_start) + uint64_t(t) * 3;
        const uint16_t a = triangle_at(skin, first);
        const uint16_t b = triangle_at(skin, first + 1);
        const uint16_t cc = triangle_at(skin, first + 2);
        if (a >= skin.lookup.count || b >= skin.lookup.count || cc >= skin.lookup.count) continue;
        indices[length++] = lookup_at(skin, a);
        indices[length++] = lookup_at(skin, cc);
        indices[length++] = lookup_at(skin, b);
    }
}

// Marks, per model vertex, the billboard bone each corner of the batch's triangles hangs on.
BillboardMarks mark_billboards(const M2Model &model, const SkinTables &skin, const Candidate &c, bool billboards,
                               CornerCache &cache) {
    BillboardMarks marks;
    if (!billboards || c.submesh.index_count <= 2) return marks;
    static constexpr int kCornerOrder[3] = {0, 2, 1};
    for (uint32_t t = 0; t < c.triangles; ++t) {
        const uint64_t first = uint64_t(c.submesh.index_start) + uint64_t(t) * 3;
        for (int corner : kCornerOrder) {
            const uint32_t k = triangle_at(skin, first + corner);
            if (k >= skin.lookup.count) continue;
            const uint32_t v = lookup_at(skin, k);
            if (v >= model.vertices.count) continue;
            const int32_t bone = cache.corner(model, skin, c.submesh, k, v, true).billboard;
            if (bone != kNoBone) marks.mark(model, bone, v, model.vertices.count);
        }
    }
    return marks;
}

// The fields a batch and its skinned surface share, in the order both list them.
void put_material_fields(Dictionary &d, const M2Keys &keys, const SkinBatch &b) {
    d[keys.material_id] = int64_t(b.material_id);
    d[keys.texture_combo_index] = int64_t(b.texture_combo_index);
    d[keys.texture_count] = int64_t(b.texture_count);
    d[keys.shader_id] = int64_t(b.shader_id);
    d[keys.texture_coord_combo_index] = int64_t(b.texture_coord_combo_index);
    d[keys.texture_weight_combo_index] = int64_t(b.texture_weight_combo_index);
    d[keys.texture_transform_combo_index] = int64_t(b.texture_transform_combo_index);
    d[keys.material_layer] = int64_t(b.material_layer);
    d[keys.color_index] = int64_t(b.color_index);
}

void put_bone_fields(Dictionary &d, const M2Keys &keys, const Submesh &s) {
    d[keys.bone_count] = int64_t(s.bone_count);
    d[keys.bone_combo_index] = int64_t(s.bone_combo_index);
}

void put_billboard_fields(Dictionary &d, const M2Keys &keys, const BillboardMarks &marks) {
    if (marks.count == 0) return;
    d[keys.has_billboard] = true;
    d[keys.billboard_vertex_count] = marks.count;
    d[keys.billboard_bone_flags] = int64_t(marks.flags);
    d[keys.billboard_data] = marks.data;
}

Dictionary batch_dictionary(const M2Keys &keys, const Candidate &c, int64_t index_start, int64_t index_count,
                            const BillboardMarks &marks) {
    Dictionary d;
    d[keys.index_start] = index_start;
    d[keys.index_count] = index_count;
    put_material_fields(d, keys, c.batch);
    d[keys.priority_plane] = int64_t(c.batch.priority_plane);
    d[keys.skin_flags] = int64_t(c.batch.flags);
    d[keys.skin_flags2] = int64_t(c.batch.flags2);
    put_bone_fields(d, keys, c.submesh);
    put_billboard_fields(d, keys, marks);
    return d;
}

// A corner of a skinned surface: its skin position and the model vertex it reaches.
struct SurfaceCorner {
    uint32_t k;
    uint32_t v;
};

// The corners of the batch's triangles in the engine's winding (a, c, b), whole triangles only: a lone
// corner would shift every later triangle of the list.
void collect_surface_corners(const M2Model &model, const SkinTables &skin, const Candidate &c,
                             std::vector<SurfaceCorner> &out) {
    out.clear();
    for (uint32_t t = 0; t < c.triangles; ++t) {
        const uint64_t first = uint64_t(c.submesh.index_start) + uint64_t(t) * 3;
        const uint32_t k[3] = {triangle_at(skin, first), triangle_at(skin, first + 2), triangle_at(skin, first + 1)};
        SurfaceCorner corners[3];
        bool whole = true;
        for (int i = 0; i < 3 && whole; ++i) {
            whole = k[i] < skin.lookup.count;
            if (whole) {
                corners[i] = SurfaceCorner{k[i], lookup_at(skin, k[i])};
                whole = corners[i].v < model.vertices.count;
            }
        }
        if (whole) out.insert(out.end(), corners, corners + 3);
    }
}

// Appends the de-indexed surface of the collected corners with their four bone influences.
void emit_skinned_surface(const M2Model &model, const SkinTables &skin, const Candidate &c, bool billboards,
                          const std::vector<SurfaceCorner> &corners, CornerCache &cache, Array &surfaces) {
    const int64_t n = int64_t(corners.size());
    if (n == 0) return;
    PackedVector3Array positions, normals;
    PackedVector2Array uvs, uvs2;
    PackedInt32Array bones, indices;
    PackedFloat32Array weights;
    positions.resize(n);
    normals.resize(n);
    uvs.resize(n);
    uvs2.resize(n);
    bones.resize(n * 4);
    weights.resize(n * 4);
    indices.resize(n);
    Vector3 *out_pos = positions.ptrw();
    Vector3 *out_nrm = normals.ptrw();
    Vector2 *out_uv = uvs.ptrw();
    Vector2 *out_uv2 = uvs2.ptrw();
    int32_t *out_bones = bones.ptrw();
    float *out_weights = weights.ptrw();
    int32_t *out_indices = indices.ptrw();

    const Vector3 *src_pos = model.positions.ptr();
    const Vector3 *src_nrm = model.normals.ptr();
    const Vector2 *src_uv = model.uvs.ptr();
    const Vector2 *src_uv2 = model.uvs2.ptr();

    BillboardMarks marks;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t v = corners[size_t(i)].v;
        out_pos[i] = src_pos[v];
        out_nrm[i] = src_nrm[v];
        out_uv[i] = src_uv[v];
        out_uv2[i] = src_uv2[v];
        out_indices[i] = int32_t(i);
        const Corner &corner = cache.corner(model, skin, c.submesh, corners[size_t(i)].k, v, billboards);
        const std::array<float, 4> &w = model.vertex_weights[v];
        for (int j = 0; j < 4; ++j) {
            out_bones[i * 4 + j] = corner.bones[j];
            out_weights[i * 4 + j] = w[j];
        }
        if (billboards && corner.billboard != kNoBone) marks.mark(model, corner.billboard, uint64_t(i), uint64_t(n));
    }

    const M2Keys &keys = model.keys;
    Dictionary d;
    d[keys.vertices] = positions;
    d[keys.normals] = normals;
    d[keys.uvs] = uvs;
    d[keys.uvs2] = uvs2;
    put_billboard_fields(d, keys, marks);
    d[keys.bones] = bones;
    d[keys.weights] = weights;
    d[keys.indices] = indices;
    put_material_fields(d, keys, c.batch);
    put_bone_fields(d, keys, c.submesh);
    surfaces.push_back(d);
}

} // namespace

void read_skin(const M2Model &model, const ByteSpan &bytes, const std::string &skin_path_utf8, SkinResult &out,
               Messages &messages, uint64_t output_budget) {
    if (bytes.size < kSkinHeaderSize) {
        add_message(messages, Channel::warning, "M2Loader: skin file not found: " + skin_path_utf8);
        return;
    }
    if (read_u32(bytes, 0) != kSkinMagic) {
        add_message(messages, Channel::warning, "M2Loader: skin file missing or invalid: " + skin_path_utf8);
        return;
    }
    SkinTables skin = read_skin_tables(bytes);
    if (!skin.lookup.usable() || !skin.triangles.usable() || !skin.submeshes.usable() || !skin.batches.usable()) {
        return;
    }
    if (model.any_billboard_bone) {
        skin.used_slots = model.used_slots;
        const ByteSpan &slots = skin.bone_slots.bytes;
        for (uint64_t i = 0; i < slots.size; ++i) skin.used_slots.set(read_u8(slots, i));
    }

    uint64_t index_bound = 0;
    const std::vector<Candidate> candidates = candidate_batches(model, skin, output_budget, index_bound);
    if (index_bound > 0) out.indices.resize(int64_t(index_bound));
    int32_t *indices = index_bound > 0 ? out.indices.ptrw() : nullptr;
    uint64_t length = 0;
    CornerCache cache(skin.lookup.count);
    // The per-vertex weights exist only for a model read as animated.
    const bool surfaces = model.animated && model.vertices.usable() &&
                          model.vertex_weights.size() == model.vertices.count;
    std::vector<SurfaceCorner> corners;

    for (const Candidate &c : candidates) {
        const uint64_t index_start = length;
        append_indices(skin, c, indices, length);
        const uint64_t index_count = length - index_start;
        if (index_count < 1) continue;
        const bool billboards = can_reach_billboard(model, skin, c.submesh);
        const BillboardMarks marks = mark_billboards(model, skin, c, billboards, cache);
        out.batches.push_back(batch_dictionary(model.keys, c, int64_t(index_start), int64_t(index_count), marks));
        if (surfaces) {
            collect_surface_corners(model, skin, c, corners);
            emit_skinned_surface(model, skin, c, billboards, corners, cache, out.animated_surfaces);
        }
    }
    if (index_bound > 0 && length != index_bound) out.indices.resize(int64_t(length));
}

} // namespace ironquay
