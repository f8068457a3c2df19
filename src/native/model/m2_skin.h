#pragma once
// The skin stage: the model's first skin profile turned into one index list and a dictionary per batch,
// with the vertices that hang on billboarded bones marked per batch.
#include "model/m2_model.h"

#include <bitset>
#include <string>
#include <vector>

namespace ironquay {

namespace skin_header {
constexpr uint64_t kVertexLookup = 4;
constexpr uint64_t kTriangles = 12;
constexpr uint64_t kBoneSlots = 20;
constexpr uint64_t kSubmeshes = 28;
constexpr uint64_t kBatches = 36;
} // namespace skin_header

struct SkinTables {
    ByteSpan skin;
    Table lookup;     // unsigned 16-bit model vertex numbers
    Table triangles;  // unsigned 16-bit positions in the lookup
    Table bone_slots; // four unsigned 8-bit slots per lookup position; optional
    Table submeshes;  // stride 48
    Table batches;    // stride 24
    // Every bone slot value the vertices or the skin's slot table hold (kept when a bone is a billboard).
    std::bitset<256> used_slots;
};

struct Submesh {
    uint32_t index = 0;       // its number in the skin
    uint32_t index_start = 0; // position in the triangle indices
    uint16_t index_count = 0;
    uint16_t bone_count = 0;
    uint16_t bone_combo_index = 0;
};

Submesh read_submesh(const SkinTables &skin, uint32_t index);

constexpr int32_t kNoBone = -1;

// Whether any slot value in use can lead to a billboard bone in this submesh: batches for which it
// cannot skip the per-corner search, with the same result.
bool can_reach_billboard(const M2Model &model, const SkinTables &skin, const Submesh &submesh);

// A vertex record's four weights and four bone slots, as stored.
struct VertexInfluences {
    uint8_t weights[4] = {0, 0, 0, 0};
    uint8_t slots[4] = {0, 0, 0, 0};
};
inline VertexInfluences read_vertex_influences(const M2Model &model, uint32_t vertex) {
    const uint64_t packed = vertex < model.vertex_influences.size()
                                ? model.vertex_influences[vertex]
                                : read_u64(model.vertices.bytes, model.vertices.at(vertex, 12));
    VertexInfluences out;
    for (int j = 0; j < 4; ++j) {
        out.weights[j] = uint8_t(packed >> (8 * j));
        out.slots[j] = uint8_t(packed >> (8 * (j + 4)));
    }
    return out;
}

// The model bone that influence j of the vertex at skin position k belongs to in this submesh: the
// skin's bone slot for k (else the vertex's own) through the submesh's part of the bone lookup table,
// or the slot itself past the table's end.
inline int32_t resolve_influence_bone(const M2Model &model, const SkinTables &skin, const Submesh &submesh,
                                      uint32_t k, const VertexInfluences &vertex, int j) {
    uint32_t slot = vertex.slots[j];
    if (k < skin.bone_slots.count) slot = read_u8(skin.bone_slots.bytes, skin.bone_slots.at(k, uint32_t(j)));
    const size_t position = size_t(submesh.bone_combo_index) + slot;
    if (position < model.bone_lookup_values.size()) return model.bone_lookup_values[position];
    return int32_t(slot);
}

// Given the four resolved bones of a vertex: the heaviest influence that reaches a billboard bone
// (lower j on ties; every influence counts when no weight is set), or kNoBone.
int32_t pick_billboard_bone(const M2Model &model, const VertexInfluences &vertex, const int32_t (&bones)[4]);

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

// Where a billboard bone's data goes: its pivot in engine axes, its type and its billboard bits.
struct BillboardBone {
    godot::Vector3 pivot;
    float type = 0;
    uint32_t flags = 0;
};
BillboardBone read_billboard_bone(const M2Model &model, int32_t bone);

struct SkinResult {
    godot::PackedInt32Array indices;
    godot::Array batches;
    godot::Array animated_surfaces;
};

// The model path with its last "." and what follows replaced by "00.skin".
std::string skin_path_for(const std::string &model_path_utf8);

// Reads the skin file next to the model and runs the stage over it.
void run_skin_stage(const M2Model &model, SkinResult &out);
// Every batch copies its submesh's triangles (and, animated, a de-indexed surface), so a small skin with
// many batches over one large submesh could ask for far more memory than any real model needs: batches
// that would take the output past this many entries (indices, floats) are passed over.
constexpr uint64_t kSkinOutputBudget = uint64_t(1) << 26;

// The stage over skin bytes already in hand; skin_path names the file in warnings.
void read_skin(const M2Model &model, const ByteSpan &skin, const godot::String &skin_path, SkinResult &out,
               uint64_t output_budget = kSkinOutputBudget);

} // namespace ironquay
