// World objects: a mesh per group, a primitive per batch with the root's materials and one for the group's
// liquid; the doodad placements as empty nodes.
#include "gltf/gltf_export_parts.h"
#include "gltf/gltf_placed_assets.h"

#include "common/engine_text.h"
#include "mesh/wmo_mesh.h"

#include <cmath>
#include <map>

using namespace godot;

namespace ironquay::gltf {

namespace {

using namespace parts;

// Maps a world object's material ids to material indices in the glTF document, adding a material
// the first time a batch asks for it, so one that no batch uses is not written. It keeps
// references to the finder and the export and must not outlive them.
class Materials {
public:
    Materials(const Dictionary &object, TextureFinder &textures, GltfExport &out)
        : finder_(textures), embedder_(out), document_(out.document), warnings_(out.warnings) {
        materials_ = object.get("materials", Array());
        textures_ = object.get("textures", PackedStringArray());
    }

    // Two ids always give two glTF materials, even when they look alike; their texture is still
    // shared through the embedder when the file is the same.
    int of(int64_t material_id) {
        const auto known = cache_.find(material_id);
        if (known != cache_.end()) return known->second;
        // An id out of range, negative ones included, yields an empty dictionary and runs through
        // the same steps as a real one. Blend mode and flags then default to 0, giving an opaque,
        // single-sided material. It is cached as well, so the warning comes once per id.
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
            // Taken right after the lookup, so they stand ahead of the embedder's own warnings.
            // For a null image they are the only explanation, since the embedder then returns -1
            // without a word.
            for (std::string &w : finder_.take_warnings()) warnings_.push_back(std::move(w));
            texture = embedder_.texture(file, image, TINYGLTF_TEXTURE_WRAP_REPEAT, TINYGLTF_TEXTURE_WRAP_REPEAT, warnings_);
            // The material takes the file's name even when its image could not be embedded, so the
            // texture it lacks can still be told from the name.
            if (!file.empty()) name = stem_of(file);
        }
        // Blend modes: 0 opaque, 1 alpha-keyed, anything above blends. Flag 4 draws both sides.
        const int64_t blend = int_of(material, "blend_mode", 0), flags = int_of(material, "flags", 0);
        const char *alpha = blend == 0 ? "OPAQUE" : blend == 1 ? "MASK" : "BLEND";
        const int index =
            document_.add_material(gltf::make_material(name, {1.0, 1.0, 1.0, 1.0}, texture, alpha, (flags & 4) != 0));
        cache_[material_id] = index;
        return index;
    }

    int water() {
        // -1 means not made yet, so a world object without liquid gets no water material and one
        // with many liquids shares a single one.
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
    std::map<int64_t, int> cache_;
    int water_ = -1;
};

// The group's liquid as the engine gets it, as one more primitive.
bool add_liquid(gltf::Document &document, const Dictionary &group, int material, tinygltf::Mesh &mesh) {
    const ironquay::MeshSurface liquid = ironquay::build_group_liquid(group);
    // Leaves before anything is added to the document or the mesh, so the caller only has to warn.
    if (liquid.is_empty()) return false;
    const size_t count = size_t(liquid.vertices.size());
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    // The liquid has vertices of its own, so it gets its own accessors instead of sharing the
    // group's streams, and its indices count from its own first vertex.
    primitive.attributes["POSITION"] = document.add_floats(positions(liquid.vertices), 3, true, true);
    primitive.attributes["NORMAL"] = document.add_floats(normals(liquid.normals), 3, false, true);
    primitive.indices = document.add_indices(gltf_triangles(liquid), count);
    primitive.material = material;
    mesh.primitives.push_back(std::move(primitive));
    return true;
}

} // namespace

// Appends a name and mesh index to meshes for each group that has something to draw. Groups,
// batches and liquids that cannot be drawn are left out with a warning; the call fails, setting
// error, only when no group is left.
bool add_wmo_meshes(const Dictionary &object, const std::string &name, TextureFinder &textures, GltfExport &out,
                    std::vector<std::pair<std::string, int>> &meshes, std::string &error) {
    gltf::Document &document = out.document;
    const Array groups = object.get("groups", Array());
    Materials materials(object, textures, out);
    int64_t drawn = 0;
    for (int64_t g = 0; g < groups.size(); ++g) {
        const Dictionary group = groups[g];
        // The number is the group's place in the source array, so a skipped group leaves a gap: if
        // group 1 of three was not read, the names end in 0 and 2.
        const std::string group_name = name + " group " + std::to_string(g);
        if (group.is_empty()) {
            out.warnings.push_back("group " + std::to_string(g) + " was not read; left out");
            continue;
        }
        const PackedVector3Array vertices = group.get("vertices", PackedVector3Array());
        const Array batches = group.get("batches", Array());
        // The engine's clockwise order turned back: the stored order, which glTF's rule shares. The
        // group's vertices are written only when a batch draws them.
        std::vector<std::vector<uint32_t>> batch_triangles(size_t(batches.size()));
        // The batches are walked twice: first to build their triangles and learn whether one of
        // them draws, then, once the shared vertices are written, to make the primitives.
        bool drawn_batch = false;
        for (int64_t b = 0; b < batches.size(); ++b) {
            batch_triangles[size_t(b)] = gltf_triangles(ironquay::build_group_batch(group, Dictionary(batches[b])));
            drawn_batch = drawn_batch || !batch_triangles[size_t(b)].empty();
        }
        // One set of accessors serves all the group's batches, whose indices therefore count over
        // the whole group's vertices. When no batch draws, the streams stay at -1, which is
        // harmless because the second loop then skips each batch before set_attributes().
        const VertexStreams streams =
            drawn_batch ? add_vertex_streams(document, vertices, group.get("normals", PackedVector3Array()),
                                             group.get("uvs", PackedVector2Array()))
                        : VertexStreams{};
        tinygltf::Mesh mesh;
        mesh.name = group_name;
        for (int64_t b = 0; b < batches.size(); ++b) {
            const Dictionary batch = batches[b];
            const std::vector<uint32_t> &triangles = batch_triangles[size_t(b)];
            if (triangles.empty()) {
                out.warnings.push_back("group " + std::to_string(g) + " batch " + std::to_string(b) +
                                       " has no triangle within the group; left out");
                continue;
            }
            tinygltf::Primitive primitive;
            set_attributes(primitive, streams);
            primitive.indices = document.add_indices(triangles, streams.count);
            // Asked for only after the empty batches are gone, so a batch that draws nothing adds
            // no material or texture.
            primitive.material = materials.of(int_of(batch, "material_id"));
            mesh.primitives.push_back(std::move(primitive));
        }
        const Dictionary liquid = group.get("liquid", Dictionary());
        // The water material is an argument, so it is made before add_liquid() finds out whether
        // the liquid covers a tile.
        if (!liquid.is_empty() && !add_liquid(document, group, materials.water(), mesh)) {
            out.warnings.push_back("group " + std::to_string(g) + "'s liquid covers no tile; left out");
        }
        // glTF requires at least one primitive in a mesh. A group with liquid alone passes this
        // test and counts as drawn.
        if (mesh.primitives.empty()) {
            out.warnings.push_back("group " + std::to_string(g) + " has nothing to draw; left out");
            continue;
        }
        meshes.emplace_back(group_name, document.add_mesh(std::move(mesh)));
        ++drawn;
    }
    if (drawn == 0) {
        // Tells an object without groups, where the wrong file may have been chosen, from one
        // whose groups were all left out; the warnings give the reason for each of those.
        error = groups.is_empty() ? "the world object has no groups (a group file? export its root .wmo)"
                                  : "no group of the world object has anything to draw";
        return false;
    }
    return true;
}

// Missing fields fall back to the origin, no rotation and scale 1, so an incomplete placement
// still gives a node. Both the engine's quaternion and glTF's rotation are written in x, y, z, w
// order.
tinygltf::Node doodad_node(const Dictionary &doodad) {
    const Quaternion q = doodad.get("rot", Quaternion());
    const Variant scale = doodad.get("scale", 1.0);
    return placement_node(utf8_of(doodad.get("name", String())), vec3(doodad.get("pos", Vector3())),
                          gltf::unit_quat({float(q.x), float(q.y), float(q.z), float(q.w)}), float(double(scale)));
}

bool export_wmo(const Dictionary &object, const std::string &name, TextureFinder &textures, GltfExport &out,
                std::string &error, PlacedAssets *fill) {
    std::vector<std::pair<std::string, int>> meshes;
    // The meshes come first, so on failure no node has been added to the document.
    if (!add_wmo_meshes(object, name, textures, out, meshes, error)) return false;
    gltf::Document &document = out.document;
    tinygltf::Node root;
    root.name = name;
    // The root is added first because the groups and doodads below need its index as their parent.
    const int root_node = document.add_node(std::move(root));
    for (const auto &[group_name, mesh] : meshes) {
        tinygltf::Node node;
        node.name = group_name;
        node.mesh = mesh;
        document.add_node(std::move(node), root_node);
    }
    const Array doodads = object.get("doodad_placements", Array());
    for (int64_t d = 0; d < doodads.size(); ++d) {
        const Dictionary doodad = doodads[d];
        const int node = document.add_node(doodad_node(doodad), root_node);
        // Without fill the node stays an empty placement that names its model in its extras.
        if (fill) fill->fill_model(node, utf8_of(doodad.get("name", String())));
    }
    return true;
}

} // namespace ironquay::gltf
