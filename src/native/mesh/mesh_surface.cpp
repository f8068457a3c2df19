/*
 * Builds, trims and converts the triangle surfaces that the mesh code passes around. batch_surface
 * takes a source's vertex streams and lets checked_triangles pick the usable triangles; compacted
 * then drops the vertices these do not use, and surface_arrays lays the result out in the engine's
 * slots. compacted indexes its tables with the surface's indices unchecked, so they must already
 * name existing vertices, as those from checked_triangles do.
 */
#include "mesh/mesh_surface.h"

#include "mesh/dictionary_values.h"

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
    // Bones and weights go in together or not at all: 3 vertices need 12 of each.
    if (surface.bones.size() == count * kInfluencesPerVertex && surface.weights.size() == surface.bones.size()) {
        arrays[kArrayBones] = surface.bones;
        arrays[kArrayWeights] = surface.weights;
    }
    arrays[kArrayIndex] = surface.indices;
    return arrays;
}

MeshSurface batch_surface(const Dictionary &source, const Dictionary &batch, bool swap_corners) {
    MeshSurface surface;
    const PackedInt32Array indices = source.get("indices", PackedInt32Array());
    surface.vertices = source.get("vertices", PackedVector3Array());
    surface.indices = checked_triangles(indices, int_of(batch, "index_start", 0), int_of(batch, "index_count", 0),
                                        surface.vertices.size(), swap_corners);
    // Without triangles the default surface goes back, so that no vertices are left in a surface
    // that counts as empty.
    if (surface.indices.is_empty()) return MeshSurface();
    surface.normals = source.get("normals", PackedVector3Array());
    surface.uvs = source.get("uvs", PackedVector2Array());
    surface.uvs2 = source.get("uvs2", PackedVector2Array());
    return surface;
}

PackedInt32Array checked_triangles(const PackedInt32Array &indices, int64_t start, int64_t count,
                                   int64_t vertex_count, bool swap_corners) {
    PackedInt32Array triangles;
    if (start < 0 || count < 3 || start >= indices.size()) return triangles;
    // Comparing with what is left of the list avoids overflow in start + count for a huge count.
    // With 10 indices, start 3 and count 100, end is 10: triangles begin at 3 and 6, and the lone
    // index 9 is dropped.
    const int64_t end = count > indices.size() - start ? indices.size() : start + count;
    const int32_t *in = indices.ptr();
    std::vector<int32_t> kept;
    kept.reserve(size_t(end - start));
    const int64_t second = swap_corners ? 2 : 1, third = swap_corners ? 1 : 2;
    for (int64_t t = start; t + 3 <= end; t += 3) {
        const int32_t a = in[t], b = in[t + second], c = in[t + third];
        // One bad corner drops its whole triangle; the following ones keep their grouping because
        // t still moves by three.
        if (a < 0 || b < 0 || c < 0 || a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
        kept.insert(kept.end(), {a, b, c});
    }
    if (kept.empty()) return triangles;
    triangles.resize(int64_t(kept.size()));
    std::copy(kept.begin(), kept.end(), triangles.ptrw());
    return triangles;
}

namespace {

template <typename Packed>
Packed gathered(const Packed &values, const std::vector<int32_t> &order, int64_t per_vertex) {
    Packed out;
    // Each new vertex v takes the per_vertex values of old vertex order[v]. Nothing is
    // range-checked here, so the caller passes only streams that cover every old vertex.
    out.resize(int64_t(order.size()) * per_vertex);
    const auto *in = values.ptr();
    auto *to = out.ptrw();
    for (size_t v = 0; v < order.size(); ++v) {
        for (int64_t k = 0; k < per_vertex; ++k) to[int64_t(v) * per_vertex + k] = in[int64_t(order[v]) * per_vertex + k];
    }
    return out;
}

} // namespace

MeshSurface compacted(const MeshSurface &surface) {
    if (surface.is_empty()) return surface;
    const int64_t count = surface.vertices.size();
    // Holds each old vertex's new number, -1 until it is first met. Indices 7, 5, 9, 7, 9, 2
    // become 0, 1, 2, 0, 2, 3, and order ends as 7, 5, 9, 2.
    std::vector<int32_t> renumbered(size_t(count), -1);
    std::vector<int32_t> order; // old vertex number of each new one
    MeshSurface out;
    out.indices.resize(surface.indices.size());
    const int32_t *in = surface.indices.ptr();
    int32_t *to = out.indices.ptrw();
    for (int64_t i = 0; i < surface.indices.size(); ++i) {
        int32_t &slot = renumbered[size_t(in[i])];
        if (slot < 0) {
            slot = int32_t(order.size());
            order.push_back(in[i]);
        }
        to[i] = slot;
    }
    // An equal count shows that every vertex is used, not that the order is unchanged, so the
    // order is compared as well.
    if (int64_t(order.size()) == count) {
        bool same = true;
        for (size_t v = 0; v < order.size() && same; ++v) same = order[v] == int32_t(v);
        if (same) return surface; // every vertex in use, in order: nothing to gather
    }
    out.vertices = gathered(surface.vertices, order, 1);
    // A stream whose length does not match is left empty, since gathering from it could read past
    // its end.
    if (surface.normals.size() == count) out.normals = gathered(surface.normals, order, 1);
    if (surface.uvs.size() == count) out.uvs = gathered(surface.uvs, order, 1);
    if (surface.uvs2.size() == count) out.uvs2 = gathered(surface.uvs2, order, 1);
    if (surface.bones.size() == count * kInfluencesPerVertex && surface.weights.size() == surface.bones.size()) {
        out.bones = gathered(surface.bones, order, kInfluencesPerVertex);
        out.weights = gathered(surface.weights, order, kInfluencesPerVertex);
    }
    return out;
}

std::vector<uint32_t> reversed_winding(const PackedInt32Array &indices) {
    // Leftover indices that form no whole triangle are cut off: 7 indices give 6. A triangle 4, 5,
    // 6 comes out as 4, 6, 5.
    const int64_t n = indices.size() - indices.size() % 3;
    std::vector<uint32_t> out(static_cast<size_t>(n));
    const int32_t *in = indices.ptr();
    for (int64_t t = 0; t < n; t += 3) {
        out[size_t(t)] = uint32_t(in[t]);
        out[size_t(t) + 1] = uint32_t(in[t + 2]);
        out[size_t(t) + 2] = uint32_t(in[t + 1]);
    }
    return out;
}

} // namespace ironquay
