#pragma once
// The animation stage of load_m2_animated: the sequences, the default one, and the bones with the keys
// of that one sequence. (The skinned surfaces come from the skin stage.)
#include "model/m2_model.h"

#include <vector>

namespace ironquay {

enum class KeyKind { Translation, Rotation, Scale };

// The keys of one sequence of a bone track: "times" in seconds and "values" in engine form; an empty
// dictionary when the sequence has no usable times or values.
godot::Dictionary sequence_keys(const M2Model &model, uint64_t track_at, uint32_t sequence, KeyKind kind);

// sequence_activity of every sequence at once: per sequence, the key counts of all bone tracks that
// hold at least two keys for it.
std::vector<uint64_t> sequence_activities(const M2Model &model);

// The sequence a model plays by default, or -1 without a usable sequence table.
int64_t choose_default_sequence(const M2Model &model, const std::vector<uint64_t> &activity);

struct AnimationResult {
    godot::Array bones;
    godot::Array sequences;
    int64_t sequence_index = -1;
    int64_t id = -1;
    float length = 0.0f; // seconds
    int64_t activity = 0;
};

AnimationResult run_animation_stage(const M2Model &model);

} // namespace ironquay
