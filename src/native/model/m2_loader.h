#pragma once
// M2Loader: reads an M2 model with its first skin profile and, on request, its skeletal animation.
#include "common/engine.h"

namespace godot {

class M2Loader : public RefCounted {
    GDCLASS(M2Loader, RefCounted)

protected:
    static void _bind_methods();

public:
    Dictionary load_m2(const String &path);
    Dictionary load_m2_animated(const String &path);
    // The same from bytes the script holds (an archive's model and its "00.skin"): model_path fills
    // "model_path", names the skin in warnings and picks some models' default sequence, as the path does
    // for the file methods. Empty, reporting nothing, for empty model bytes.
    Dictionary load_m2_from_bytes(const PackedByteArray &model_bytes, const PackedByteArray &skin_bytes,
                                  const String &model_path);
    Dictionary load_m2_animated_from_bytes(const PackedByteArray &model_bytes, const PackedByteArray &skin_bytes,
                                           const String &model_path);

    // One {"index", look…, "arrays"} per batch with triangles (per skinned surface, with bones and weights,
    // for load_m2_animated's result); empty (reported) for a dictionary that is not a model.
    Array get_batch_surfaces(const Dictionary &model);
    // One batch's surface arrays; empty (reported) for a bad dictionary or batch number.
    Array get_batch_mesh_arrays(const Dictionary &model, int32_t batch);
};

} // namespace godot
