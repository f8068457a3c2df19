#pragma once
// Models as surfaces over M2Loader's dictionaries: a batch over the model's streams, or a skinned surface
// of the animated result with its bones and weights, and what a batch is drawn with.
#include "mesh/mesh_surface.h"

namespace ironquay {

// The batch's triangles over the model's vertex streams. The loader's indices already turn clockwise.
// Empty when no whole triangle of the batch's range lies within the model.
MeshSurface build_model_batch(const godot::Dictionary &model, const godot::Dictionary &batch);

// A skinned surface of load_m2_animated: its de-indexed corners with four influences each. An influence
// on a bone the model lacks, or of a weight that is not positive, is cleared; the rest are scaled to sum
// to one, and a corner left without any follows bone 0. Empty without a whole skinned triangle.
MeshSurface build_skinned_surface(const godot::Dictionary &surface, int64_t bone_count);

// The model texture a batch's first layer shows (an index into "textures"), or -1.
int64_t batch_texture(const godot::Dictionary &model, const godot::Dictionary &batch);

// What a script needs to draw a batch (or skinned surface): "material_id", "blend_mode" and
// "render_flags" of its render material (0 when it has none), "texture_index" and "texture" (its file
// name, "" when the game supplies it at run time or there is none), "texture_flags".
godot::Dictionary batch_look(const godot::Dictionary &model, const godot::Dictionary &batch);

} // namespace ironquay
