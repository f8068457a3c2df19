#pragma once
// A triangle surface in the engine's terms (its axes, its clockwise front faces), and the array form the
// engine's ArrayMesh.add_surface_from_arrays takes.
#include "common/engine.h"

#include <cstdint>
#include <vector>

namespace ironquay {

// Slots of a surface array. These are the engine's Mesh.ArrayType values; the engine's Mesh class lies
// outside the API the library is written against, so the numbers are spelled out here.
enum MeshArraySlot : int {
    kArrayVertex = 0,
    kArrayNormal = 1,
    kArrayTangent = 2,
    kArrayColor = 3,
    kArrayTexUv = 4,
    kArrayTexUv2 = 5,
    kArrayCustom0 = 6,
    kArrayCustom1 = 7,
    kArrayCustom2 = 8,
    kArrayCustom3 = 9,
    kArrayBones = 10,
    kArrayWeights = 11,
    kArrayIndex = 12,
    kArrayMax = 13,
};

// Bone influences a vertex carries in the engine's default skinning.
constexpr int64_t kInfluencesPerVertex = 4;

// Every stream holds one entry per vertex (bones and weights four) or is empty; every index names a
// vertex; three indices a triangle, clockwise seen from its front as the engine draws front faces.
struct MeshSurface {
    godot::PackedVector3Array vertices;
    godot::PackedVector3Array normals;
    godot::PackedVector2Array uvs;
    godot::PackedVector2Array uvs2;
    godot::PackedInt32Array bones;
    godot::PackedFloat32Array weights;
    godot::PackedInt32Array indices;

    bool is_empty() const { return indices.is_empty(); }
};

// The Mesh.ARRAY_MAX slots of a surface, unused ones null; an empty Array for a surface without triangles.
godot::Array surface_arrays(const MeshSurface &surface);

// The whole triangles of indices[start, start + count) whose corners all lie below vertex_count; with
// swap_corners each triangle's second and third corners change places (the winding reverses). Nothing
// upstream checks a batch's range against the list or an index against the vertices.
godot::PackedInt32Array checked_triangles(const godot::PackedInt32Array &indices, int64_t start, int64_t count,
                                          int64_t vertex_count, bool swap_corners);

// A batch of a model or a world-object group: the source's vertex streams ("vertices", "normals", "uvs",
// and "uvs2" where it has them) with the whole triangles of the batch's "index_start"/"index_count" range of
// its "indices", corners swapped as checked_triangles does. Empty when no whole triangle lies within.
MeshSurface batch_surface(const godot::Dictionary &source, const godot::Dictionary &batch, bool swap_corners);

// The surface with only the vertices its triangles use, in the order they are first used, and its indices
// renumbered to them: the engine uploads each surface's streams and bounds it by them, so a batch that
// carried its whole model's vertices would cost the model's size once per batch.
MeshSurface compacted(const MeshSurface &surface);

// The triangles with the other winding (second and third corners swapped), as unsigned vertex numbers:
// glTF's counter-clockwise front faces from the engine's clockwise ones.
std::vector<uint32_t> reversed_winding(const godot::PackedInt32Array &indices);

} // namespace ironquay
