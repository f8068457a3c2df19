#pragma once
// The skin stage: the model's first skin profile turned into one index list and a dictionary per batch,
// with the vertices that hang on billboarded bones marked per batch and, for an animated read, a
// de-indexed surface per batch with four bone influences a vertex.
#include "common/diagnostics.h"
#include "model/m2_model.h"

#include <string>

namespace ironquay {

struct SkinResult {
    godot::PackedInt32Array indices;
    godot::Array batches;
    godot::Array animated_surfaces;
};

// Every batch copies its submesh's triangles (and, animated, a de-indexed surface), so a small skin with
// many batches over one large submesh could ask for far more memory than any real model needs: batches
// that would take the output past this many entries (indices, floats) are passed over.
constexpr uint64_t kSkinOutputBudget = uint64_t(1) << 26;

// Runs the stage over the skin's bytes (empty when no skin file was found); skin_path_utf8 names the
// file in the warning added to messages when the bytes are not a skin.
void read_skin(const M2Model &model, const ByteSpan &skin, const std::string &skin_path_utf8, SkinResult &out,
               Messages &messages, uint64_t output_budget = kSkinOutputBudget);

} // namespace ironquay
