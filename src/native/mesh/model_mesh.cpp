/*
 * Builds a model's surfaces and the values a batch is drawn with from plain dictionaries. Static
 * batches go straight to the shared batch_surface, while skinned corners are validated, trimmed
 * and reweighted here before they are copied. Texture and material references are resolved by
 * index, and an index outside its table turns into a default rather than an error. Nothing is kept
 * between calls, so the functions can be used in whatever order suits the caller.
 */
#include "mesh/model_mesh.h"

#include "mesh/dictionary_values.h"

#include <cmath>

using namespace godot;

namespace ironquay {

MeshSurface build_model_batch(const Dictionary &model, const Dictionary &batch) {
    return batch_surface(model, batch, false);
}

MeshSurface build_skinned_surface(const Dictionary &skinned, int64_t bone_count) {
    MeshSurface surface;
    const PackedVector3Array vertices = skinned.get("vertices", PackedVector3Array());
    const PackedInt32Array bone_ids = skinned.get("bones", PackedInt32Array());
    const PackedFloat32Array weight_values = skinned.get("weights", PackedFloat32Array());
    // Corners come in threes, so a trailing partial triangle is cut off: 8 vertices give n = 6.
    const int64_t n = vertices.size() - vertices.size() % 3;
    // The loop below reads bones and weights through raw pointers, so a stream too short for n
    // corners has to be turned away here.
    if (n == 0 || bone_ids.size() < n * kInfluencesPerVertex || weight_values.size() < n * kInfluencesPerVertex) {
        return surface;
    }
    surface.indices = checked_triangles(skinned.get("indices", PackedInt32Array()), 0, n, n, false);
    if (surface.indices.is_empty()) return MeshSurface();
    surface.vertices = n == vertices.size() ? vertices : vertices.slice(0, n);
    const PackedVector3Array normals = skinned.get("normals", PackedVector3Array());
    const PackedVector2Array uvs = skinned.get("uvs", PackedVector2Array());
    const PackedVector2Array uvs2 = skinned.get("uvs2", PackedVector2Array());
    // These streams are optional. One with fewer than n entries is left out whole, so a stream
    // that is present always matches the vertex count.
    if (normals.size() >= n) surface.normals = normals.slice(0, n);
    if (uvs.size() >= n) surface.uvs = uvs.slice(0, n);
    if (uvs2.size() >= n) surface.uvs2 = uvs2.slice(0, n);

    surface.bones.resize(n * kInfluencesPerVertex);
    surface.weights.resize(n * kInfluencesPerVertex);
    const int32_t *bone_in = bone_ids.ptr();
    const float *weight_in = weight_values.ptr();
    int32_t *bone_out = surface.bones.ptrw();
    float *weight_out = surface.weights.ptrw();
    for (int64_t v = 0; v < n; ++v) {
        float total = 0.0f;
        for (int64_t k = v * kInfluencesPerVertex; k < (v + 1) * kInfluencesPerVertex; ++k) {
            const int32_t bone = bone_in[k];
            const float w = weight_in[k];
            // NaN already fails w > 0, but infinity passes it and would spoil the total, hence the
            // isfinite test.
            const bool usable = bone >= 0 && bone < bone_count && w > 0.0f && std::isfinite(w);
            bone_out[k] = usable ? bone : 0;
            weight_out[k] = usable ? w : 0.0f;
            total += weight_out[k];
        }
        const int64_t first = v * kInfluencesPerVertex;
        // Weights 0.5, 0.25, 0, 0 total 0.75 and become about 0.667, 0.333, 0, 0. The test also
        // keeps a zero total from being a divisor.
        if (total > 0.0f) {
            for (int64_t k = first; k < first + kInfluencesPerVertex; ++k) weight_out[k] /= total;
        } else {
            weight_out[first] = 1.0f; // an unweighted corner follows the first bone
        }
    }
    return surface;
}

int64_t batch_texture(const Dictionary &model, const Dictionary &batch) {
    const PackedInt32Array combos = model.get("texture_combos", PackedInt32Array());
    const PackedStringArray names = model.get("textures", PackedStringArray());
    const int64_t combo = int_of(batch, "texture_combo_index");
    if (int_of(batch, "texture_count", 0) < 1 || combo < 0 || combo >= combos.size()) return -1;
    const int64_t texture = combos[combo];
    // The batch's index selects a combo, and the combo's value selects the name; both steps are
    // range-checked because either table may be short.
    return texture >= 0 && texture < names.size() ? texture : -1;
}

Dictionary batch_look(const Dictionary &model, const Dictionary &batch) {
    const int64_t material_id = int_of(batch, "material_id");
    const Array materials = model.get("materials", Array());
    // An id outside the table yields an empty dictionary, so the blend mode and flags read 0 while
    // "material_id" still reports the id as given.
    const Dictionary render =
        material_id >= 0 && material_id < materials.size() ? Dictionary(materials[material_id]) : Dictionary();
    const int64_t texture = batch_texture(model, batch);
    const PackedStringArray names = model.get("textures", PackedStringArray());
    const PackedInt32Array texture_flags = model.get("texture_flags", PackedInt32Array());
    Dictionary look;
    look["material_id"] = material_id;
    look["blend_mode"] = int_of(render, "blend_mode", 0);
    look["render_flags"] = int_of(render, "flags", 0);
    look["texture_index"] = texture;
    look["texture"] = texture >= 0 ? names[texture] : String();
    // The flags array is checked separately from the names, as it may be the shorter of the two.
    look["texture_flags"] = texture >= 0 && texture < texture_flags.size() ? int64_t(texture_flags[texture]) : int64_t(0);
    return look;
}

} // namespace ironquay
