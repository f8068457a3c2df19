#pragma once
// The skin stage: the model's first skin profile turned into one index list and a dictionary per batch,
// with the vertices that hang on billboarded bones marked per batch.
#include "model/m2_model.h"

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

// The model bone that influence j of the vertex at skin position k belongs to in this submesh.
int32_t resolve_influence_bone(const M2Model &model, const SkinTables &skin, const Submesh &submesh, uint32_t k,
                               uint32_t vertex, int j);
// The heaviest influence that reaches a billboard bone (lower j on ties), or kNoBone.
int32_t pick_billboard_bone(const M2Model &model, const SkinTables &skin, const Submesh &submesh, uint32_t k,
                            uint32_t vertex);

struct Influences {
    int32_t bones[4];
    float weights[4]; // sum to 1, or all 0
};

// Both answers depend only on the submesh and the skin position, so batches compute each once per
// position and reuse it for every corner (and every batch on the same submesh).
class CornerCache {
public:
    explicit CornerCache(uint32_t positions) : positions_(positions) {}
    int32_t billboard_bone(const M2Model &model, const SkinTables &skin, const Submesh &submesh, uint32_t k,
                           uint32_t vertex);
    const Influences &influences(const M2Model &model, const SkinTables &skin, const Submesh &submesh, uint32_t k,
                                 uint32_t vertex);

private:
    uint32_t positions_ = 0;
    Influences scratch_{};
    std::vector<uint32_t> billboard_stamp_; // submesh number + 1 the entry was computed for
    std::vector<int32_t> billboard_;
    std::vector<uint32_t> influence_stamp_;
    std::vector<Influences> influences_;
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
// The stage over skin bytes already in hand; skin_path names the file in warnings.
void read_skin(const M2Model &model, const ByteSpan &skin, const godot::String &skin_path, SkinResult &out);

} // namespace ironquay
