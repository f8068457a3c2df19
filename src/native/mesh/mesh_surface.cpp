#include "mesh/mesh_surface.h"

using namespace godot;

namespace ironquay {

Array surface_arrays(const MeshSurface &surface) {
    Array arrays;
    if (surface.is_empty()) return arrays;
    arrays.resize(kArrayMax);
    const int64_t count = surface.vertices.size();
    arrays[kArrayVertex] = surface.vertices;
    // A stream of another length would make the engine refuse the whole surface, so it is left out.
    if (surface.normals.size() == count) arrays[kArrayNormal] = surface.normals;
    if (surface.uvs.size() == count) arrays[kArrayTexUv] = surface.uvs;
    if (surface.uvs2.size() == count) arrays[kArrayTexUv2] = surface.uvs2;
    if (surface.bones.size() == count * kInfluencesPerVertex && surface.weights.size() == surface.bones.size()) {
        arrays[kArrayBones] = surface.bones;
        arrays[kArrayWeights] = surface.weights;
    }
    arrays[kArrayIndex] = surface.indices;
    return arrays;
}

PackedInt32Array checked_triangles(const PackedInt32Array &indices, int64_t start, int64_t count,
                                   int64_t vertex_count, bool swap_corners) {
    PackedInt32Array triangles;
    if (start < 0 || count < 3 || start >= indices.size()) return triangles;
    const int64_t end = count > indices.size() - start ? indices.size() : start + count;
    const int32_t *in = indices.ptr();
    std::vector<int32_t> kept;
    kept.reserve(size_t(end - start));
    const int64_t second = swap_corners ? 2 : 1, third = swap_corners ? 1 : 2;
    for (int64_t t = start; t + 3 <= end; t += 3) {
        const int32_t a = in[t], b = in[t + second], c = in[t + third];
        if (a < 0 || b < 0 || c < 0 || a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
        kept.insert(kept.end(), {a, b, c});
    }
    if (kept.empty()) return triangles;
    triangles.resize(int64_t(kept.size()));
    std::copy(kept.begin(), kept.end(), triangles.ptrw());
    return triangles;
}

std::vector<uint32_t> reversed_winding(const PackedInt32Array &indices) {
    std::vector<uint32_t> out;
    const int64_t n = indices.size() - indices.size() % 3;
    out.reserve(size_t(n));
    for (int64_t t = 0; t < n; t += 3) {
        out.insert(out.end(), {uint32_t(indices[t]), uint32_t(indices[t + 2]), uint32_t(indices[t + 1])});
    }
    return out;
}

} // namespace ironquay
