#pragma once
// The results of the loaders' mesh methods: a loader's dictionary checked, its surfaces built, and each
// given as the engine's surface arrays with what draws it. A malformed argument gives the empty value and
// the one message its shell reports.
#include "common/engine.h"

#include <string>

namespace ironquay {

template <typename Value>
struct MeshRequest {
    Value value;
    std::string error; // without the class name; empty when nothing went wrong
};

// ADTLoader: the tile's ground as one surface; one chunk's ground; the liquids, one
// {"liquid_id", "arrays"} per liquid id.
MeshRequest<godot::Array> tile_ground_arrays(const godot::Dictionary &tile);
MeshRequest<godot::Array> chunk_ground_arrays(const godot::Dictionary &chunk);
MeshRequest<godot::Array> tile_liquid_surfaces(const godot::Dictionary &tile);

// M2Loader: every batch with triangles as {"index", look…, "arrays"} (the skinned surfaces instead when the
// model is the animated result); one batch's arrays.
MeshRequest<godot::Array> model_batch_surfaces(const godot::Dictionary &model);
MeshRequest<godot::Array> model_batch_arrays(const godot::Dictionary &model, int64_t batch);

// WMOLoader: a group's batches with triangles as {"index", look…, "arrays"}; its liquid as
// {"material_id", "arrays"}, {} when it has none.
MeshRequest<godot::Array> group_batch_surfaces(const godot::Dictionary &object, int64_t group);
MeshRequest<godot::Dictionary> group_liquid_surface(const godot::Dictionary &object, int64_t group);

} // namespace ironquay
