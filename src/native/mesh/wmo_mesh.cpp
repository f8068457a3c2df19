/*
 * Builds world-object batches, the liquid surface of a group, and the material values a batch is
 * drawn with. Batches are handed to the shared batch_surface; the liquid is assembled here from a
 * height grid and a tile grid that has its own row width. The liquid is computed in file axes and
 * converted as each vertex is made, which is why its winding is worked out separately. Input that
 * fails the checks gives an empty surface or default values.
 */
#include "mesh/wmo_mesh.h"

#include "mesh/dictionary_values.h"

#include <cmath>
#include <vector>

using namespace godot;

namespace ironquay {

MeshSurface build_group_batch(const Dictionary &group, const Dictionary &batch) {
    return batch_surface(group, batch, true);
}

namespace {

// File axes (x, y, z) to the engine's (−y, z, −x), the mapping the loader applies to all but the liquid's
// corner.
Vector3 engine_axes(float x, float y, float z) { return Vector3(-y, z, -x); }

// Grids larger than this are no liquid a group file can hold; a malformed dictionary must not make the
// vertex table huge.
constexpr int64_t kMaxLiquidVertices = int64_t(1) << 24;

} // namespace

MeshSurface build_group_liquid(const Dictionary &group) {
    MeshSurface surface;
    const Dictionary liquid = group.get("liquid", Dictionary());
    const int64_t xverts = int_of(liquid, "xverts", 0), yverts = int_of(liquid, "yverts", 0);
    const int64_t xtiles = int_of(liquid, "xtiles", 0), ytiles = int_of(liquid, "ytiles", 0);
    const PackedFloat32Array heights = liquid.get("heights", PackedFloat32Array());
    const PackedByteArray tiles = liquid.get("tiles", PackedByteArray());
    const Variant corner_value = liquid.get("corner", Variant());
    const Variant unit_value = liquid.get("unit_size", Variant());
    const Vector3 corner = corner_value.get_type() == Variant::VECTOR3 ? Vector3(corner_value) : Vector3();
    // A value of another type, an integer included, falls back to 25 / 6, about 4.1667.
    const float unit = unit_value.get_type() == Variant::FLOAT ? float(double(unit_value)) : 25.0f / 6.0f;
    // Order matters: yverts < 2 is rejected before yverts is used as a divisor, and dividing the
    // limit avoids overflow in xverts * yverts. Only then is the product compared with the number
    // of heights, which the vertex lambda reads unchecked. A tile row wider than the whole tile
    // array is refused as well.
    if (xverts < 2 || yverts < 2 || xtiles < 0 || ytiles < 0 || xtiles > tiles.size() || xverts > kMaxLiquidVertices / yverts || heights.size() < xverts * yverts ||
        !std::isfinite(corner.x) || !std::isfinite(corner.y) || !std::isfinite(corner.z) || !std::isfinite(unit)) {
        return surface;
    }
    // A tile needs a vertex on each side, so 5 vertices across carry at most 4 tiles, whatever
    // xtiles says.
    const int64_t across = std::min(xtiles, xverts - 1), down = std::min(ytiles, yverts - 1);

    std::vector<Vector3> positions;
    // One slot per grid vertex, -1 until a wet tile first uses it; dry areas therefore add no
    // vertices, and neighbouring tiles share theirs.
    std::vector<int32_t> vertex_of(size_t(xverts * yverts), -1);
    std::vector<int32_t> triangles;
    const float *height = heights.ptr();
    auto vertex = [&](int64_t i, int64_t j) {
        int32_t &slot = vertex_of[size_t(j * xverts + i)];
        if (slot < 0) {
            const float h = height[j * xverts + i];
            slot = int32_t(positions.size());
            // With corner (10, 20, 3), unit 4 and height 5, vertex (1, 0) is (14, 20, 5) in the
            // file and (-20, 5, -14) in the engine. A non-finite height takes the corner's z.
            positions.push_back(engine_axes(float(corner.x) + float(i) * unit, float(corner.y) + float(j) * unit,
                                            std::isfinite(h) ? h : float(corner.z)));
        }
        return slot;
    };
    for (int64_t j = 0; j < down; ++j) {
        for (int64_t i = 0; i < across; ++i) {
            // Rows are stepped by xtiles even when `across` is smaller, because that is how the
            // tile bytes are laid out.
            const int64_t t = j * xtiles + i;
            // Only the low nibble decides: 0x4F is dry, 0x1E is wet. A tile past the end of the
            // array counts as wet.
            if (t < tiles.size() && (tiles[t] & 0x0F) == 0x0F) continue;
            const int32_t a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i + 1, j + 1), d = vertex(i, j + 1);
            // File +x and +y map to engine −z and −x: seen from above a → b → c turns counter-clockwise,
            // so the engine's order is a → c → b.
            triangles.insert(triangles.end(), {a, c, b, a, d, c});
        }
    }
    if (triangles.empty()) return surface;
    const int64_t n = int64_t(positions.size());
    surface.vertices.resize(n);
    std::copy(positions.begin(), positions.end(), surface.vertices.ptrw());
    surface.normals.resize(n);
    std::fill(surface.normals.ptrw(), surface.normals.ptrw() + n, Vector3(0, 1, 0));
    surface.indices.resize(int64_t(triangles.size()));
    std::copy(triangles.begin(), triangles.end(), surface.indices.ptrw());
    return surface;
}

Dictionary group_batch_look(const Dictionary &object, const Dictionary &batch) {
    const int64_t material_id = int_of(batch, "material_id");
    const Array materials = object.get("materials", Array());
    const PackedStringArray textures = object.get("textures", PackedStringArray());
    // An id outside the table gives an empty material, so the look falls back to its defaults but
    // keeps the id as given.
    const Dictionary material =
        material_id >= 0 && material_id < materials.size() ? Dictionary(materials[material_id]) : Dictionary();
    const int64_t texture0 = int_of(material, "texture0");
    // The index and the name hang on this one test, so "texture_index" is -1 exactly when no name
    // was looked up.
    const bool has_texture = texture0 >= 0 && texture0 < textures.size();
    Dictionary look;
    look["material_id"] = material_id;
    look["blend_mode"] = int_of(material, "blend_mode", 0);
    look["flags"] = int_of(material, "flags", 0);
    look["texture_index"] = has_texture ? texture0 : int64_t(-1);
    look["texture"] = has_texture ? textures[texture0] : String();
    return look;
}

} // namespace ironquay
