// World objects: a mesh per group, a primitive per batch with the root's materials and one for the group's
// liquid; the doodad placements as empty nodes.
#include "cli/gltf_export_parts.h"

#include "common/engine_text.h"

#include <cmath>
#include <map>

using namespace godot;

namespace ironquay::cli {

namespace {

using namespace gltf_parts;

// File axes (x, y, z) to the engine's (−y, z, −x), the mapping the loader applies to everything but the
// liquid's corner.
gltf::Vec3 engine_axes(float x, float y, float z) { return {-y, z, -x}; }

// Turns the object's material ids into material indices of the glTF document, adding each material
// the first time a batch asks for it. One instance serves the whole object, so groups that use the
// same id share one entry. It keeps references to the finder, the document and the warning list,
// so all three must outlive it.
class Materials {
public:
    Materials(const Dictionary &object, TextureFinder &textures, gltf::Document &document,
              std::vector<std::string> &warnings)
        : finder_(textures), embedder_(document), document_(document), warnings_(warnings) {
        materials_ = object.get("materials", Array());
        textures_ = object.get("textures", PackedStringArray());
    }

    // An id outside the table is treated as an empty material: opaque, one-sided and named after
    // its id. That result is cached too, so the warning appears once per id and not once per
    // batch.
    int of(int64_t material_id) {
        const auto known = cache_.find(material_id);
        if (known != cache_.end()) return known->second;
        const Dictionary material =
            material_id >= 0 && material_id < materials_.size() ? Dictionary(materials_[material_id]) : Dictionary();
        if (material.is_empty()) {
            warnings_.push_back("material " + std::to_string(material_id) + " does not exist; a plain one stands in");
        }
        const int64_t texture0 = int_of(material, "texture0");
        int texture = -1;
        std::string name = "material " + std::to_string(material_id);
        if (texture0 >= 0 && texture0 < textures_.size()) {
            const std::string file = utf8_of(textures_[texture0]);
            const Ref<Image> image = finder_.image(textures_[texture0]);
            // The finder gathers its own messages; they are drained straight after the lookup so
            // that they stand in the export's list beside the material that caused them.
            for (std::string &w : finder_.take_warnings()) warnings_.push_back(std::move(w));
            // Repeat wrapping lets texture coordinates outside 0..1 tile the image, unlike the
            // terrain's albedo, which is clamped.
            texture = embedder_.texture(file, image, TINYGLTF_TEXTURE_WRAP_REPEAT, TINYGLTF_TEXTURE_WRAP_REPEAT, warnings_);
            if (!file.empty()) name = stem_of(file);
        }
        // Blend modes: 0 opaque, 1 alpha-keyed, anything above blends. Flag 4 draws both sides.
        const int64_t blend = int_of(material, "blend_mode", 0), flags = int_of(material, "flags", 0);
        // For example, blend_mode 1 with flags 5 gives "MASK" and, since 5 & 4 is not zero, a
        // double-sided material.
        const char *alpha = blend == 0 ? "OPAQUE" : blend == 1 ? "MASK" : "BLEND";
        const int index =
            document_.add_material(gltf::make_material(name, {1.0, 1.0, 1.0, 1.0}, texture, alpha, (flags & 4) != 0));
        cache_[material_id] = index;
        return index;
    }

    // Made on the first request and shared by the liquids of all groups, so an object without
    // liquid gets no water material.
    int water() {
        if (water_ < 0) {
            water_ = document_.add_material(gltf::make_material("water", {0.15, 0.35, 0.55, 0.7}, -1, "BLEND", true));
        }
        return water_;
    }

private:
    Array materials_;
    PackedStringArray textures_;
    TextureFinder &finder_;
    TextureEmbedder embedder_;
    gltf::Document &document_;
    std::vector<std::string> &warnings_;
    // Material id to index in the document.
    std::map<int64_t, int> cache_;
    int water_ = -1;
};

// The liquid surface: a grid of xverts × yverts heights laid out in the file's axes from its corner, one
// quad per tile whose byte's low nibble is not 0xF (the tiles the surface leaves dry).
bool add_liquid(gltf::Document &document, const Dictionary &liquid, int material, tinygltf::Mesh &mesh) {
    const int64_t xverts = int_of(liquid, "xverts", 0), yverts = int_of(liquid, "yverts", 0);
    const int64_t xtiles = int_of(liquid, "xtiles", 0), ytiles = int_of(liquid, "ytiles", 0);
    const PackedFloat32Array heights = liquid.get("heights", PackedFloat32Array());
    const PackedByteArray tiles = liquid.get("tiles", PackedByteArray());
    const Vector3 corner = liquid.get("corner", Vector3());
    // The default of 25/6, about 4.1667 yards, is also the edge of a terrain cell: 33.3333 / 8.
    const float unit = float(double(liquid.get("unit_size", 25.0 / 6.0)));
    // One tile needs two vertices each way, and the heights must fill the grid because they are
    // indexed by it below. A corner or unit that is not finite would spoil every position.
    if (xverts < 2 || yverts < 2 || heights.size() < xverts * yverts || !std::isfinite(corner.x) ||
        !std::isfinite(corner.y) || !std::isfinite(corner.z) || !std::isfinite(unit)) {
        return false;
    }
    // Tile (i, j) reads vertices i + 1 and j + 1, so the tile counts are capped at one less than
    // the vertex counts: 5 vertices with 6 tiles claimed gives 4. A count of zero leaves nothing
    // to draw.
    const int64_t across = std::min(xtiles, xverts - 1), down = std::min(ytiles, yverts - 1);

    std::vector<float> position;
    // Output index of each grid point, -1 until a drawn tile needs it. Neighbouring tiles thus
    // share vertices, and points touched only by dry tiles are never written: two wet tiles side
    // by side give 6 vertices, not 8.
    std::vector<int64_t> vertex_of(size_t(xverts * yverts), -1);
    std::vector<uint32_t> triangles;
    auto vertex = [&](int64_t i, int64_t j) {
        int64_t &slot = vertex_of[size_t(j * xverts + i)];
        if (slot < 0) {
            const float h = heights[j * xverts + i];
            // The corner is still in file axes, so the point is built there and then turned.
            // Corner (10, 20, 5), unit 4, i = 1, j = 0 and height 6 give file (14, 20, 6), engine
            // (-20, 6, -14). A height that is not finite falls back to the corner's.
            const gltf::Vec3 p = engine_axes(float(corner.x) + float(i) * unit, float(corner.y) + float(j) * unit,
                                             std::isfinite(h) ? h : float(corner.z));
            slot = int64_t(position.size() / 3);
            position.insert(position.end(), p.begin(), p.end());
        }
        return uint32_t(slot);
    };
    for (int64_t j = 0; j < down; ++j) {
        for (int64_t i = 0; i < across; ++i) {
            // The stride is the stored xtiles, not the capped count, or later rows would read the
            // wrong bytes.
            const int64_t t = j * xtiles + i;
            // A tile past the end of the byte array counts as wet. 0x4F is skipped, 0x40 is drawn.
            if (t < tiles.size() && (tiles[t] & 0x0F) == 0x0F) continue;
            const uint32_t a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i + 1, j + 1), d = vertex(i, j + 1);
            // File +x and +y map to engine −z and −x: seen from above, a → b → c turns counter-clockwise.
            triangles.insert(triangles.end(), {a, b, c, a, c, d});
        }
    }
    // Nothing has been added to the document or the mesh yet, so the caller can go on using both
    // after a false.
    if (triangles.empty()) return false;
    const size_t count = position.size() / 3;
    std::vector<float> up;
    for (size_t v = 0; v < count; ++v) up.insert(up.end(), {0.0f, 1.0f, 0.0f});
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.attributes["POSITION"] = document.add_floats(position, 3, true, true);
    primitive.attributes["NORMAL"] = document.add_floats(up, 3, false, true);
    primitive.indices = document.add_indices(triangles, count);
    primitive.material = material;
    mesh.primitives.push_back(std::move(primitive));
    return true;
}

} // namespace

// Trouble with a single group or batch becomes a warning and the export goes on; it fails only
// when no group can be drawn. By then the document already holds the root node.
bool export_wmo(const Dictionary &object, const std::string &name, TextureFinder &textures, GltfExport &out,
                std::string &error) {
    gltf::Document &document = out.document;
    const Array groups = object.get("groups", Array());
    Materials materials(object, textures, document, out.warnings);

    tinygltf::Node root;
    root.name = name;
    const int root_node = document.add_node(std::move(root));
    int64_t drawn = 0;
    for (int64_t g = 0; g < groups.size(); ++g) {
        const Dictionary group = groups[g];
        const std::string group_name = name + " group " + std::to_string(g);
        if (group.is_empty()) {
            out.warnings.push_back("group " + std::to_string(g) + " was not read; left out");
            continue;
        }
        const PackedVector3Array vertices = group.get("vertices", PackedVector3Array());
        const PackedInt32Array indices = group.get("indices", PackedInt32Array());
        const Array batches = group.get("batches", Array());
        // The streams are added once per group; its batches share them and differ only in indices
        // and material.
        const VertexStreams streams = add_vertex_streams(document, vertices, group.get("normals", PackedVector3Array()),
                                                         group.get("uvs", PackedVector2Array()));
        tinygltf::Mesh mesh;
        mesh.name = group_name;
        for (int64_t b = 0; b < batches.size(); ++b) {
            const Dictionary batch = batches[b];
            const std::vector<uint32_t> triangles = batch_triangles(
                indices, int_of(batch, "index_start", 0), int_of(batch, "index_count", 0), streams.count, false);
            if (triangles.empty()) {
                out.warnings.push_back("group " + std::to_string(g) + " batch " + std::to_string(b) +
                                       " has no triangle within the group; left out");
                continue;
            }
            tinygltf::Primitive primitive;
            set_attributes(primitive, streams);
            primitive.indices = document.add_indices(triangles, streams.count);
            // Asked for only once the batch has triangles, so a dropped batch adds no material.
            primitive.material = materials.of(int_of(batch, "material_id"));
            mesh.primitives.push_back(std::move(primitive));
        }
        const Dictionary liquid = group.get("liquid", Dictionary());
        // The liquid joins the group's own mesh, so a group with liquid but no usable batch is
        // still drawn.
        if (!liquid.is_empty() && !add_liquid(document, liquid, materials.water(), mesh)) {
            out.warnings.push_back("group " + std::to_string(g) + "'s liquid covers no tile; left out");
        }
        // glTF requires at least one primitive in a mesh.
        if (mesh.primitives.empty()) {
            out.warnings.push_back("group " + std::to_string(g) + " has nothing to draw; left out");
            continue;
        }
        tinygltf::Node node;
        node.name = group_name;
        node.mesh = document.add_mesh(std::move(mesh));
        document.add_node(std::move(node), root_node);
        ++drawn;
    }
    // Checked before the doodads: placements alone do not make an object worth exporting.
    if (drawn == 0) {
        error = groups.is_empty() ? "the world object has no groups (a group file? export its root .wmo)"
                                  : "no group of the world object has anything to draw";
        return false;
    }

    const Array doodads = object.get("doodad_placements", Array());
    for (int64_t d = 0; d < doodads.size(); ++d) {
        const Dictionary doodad = doodads[d];
        // Doodad rotations are quaternions, not the Euler angles of terrain placements. They are
        // brought to unit length because glTF demands it of a node's rotation.
        const Quaternion q = doodad.get("rot", Quaternion());
        const Variant scale = doodad.get("scale", 1.0);
        document.add_node(placement_node(utf8_of(doodad.get("name", String())), vec3(doodad.get("pos", Vector3())),
                                         gltf::unit_quat({float(q.x), float(q.y), float(q.z), float(q.w)}), float(double(scale))),
                          root_node);
    }
    return true;
}

} // namespace ironquay::cli
