// Terrain tiles: every map chunk's 145 heights as one terrain mesh textured with the baked albedo, the
// liquids as a water mesh, the placements as empty nodes.
#include "gltf/gltf_export_parts.h"
#include "gltf/gltf_placed_assets.h"
#include "png/png_writer.h"

#include "common/engine_text.h"
#include "mesh/terrain_mesh.h"

#include <cmath>
#include <exception>
#include <future>
#include <memory>

using namespace godot;

namespace ironquay::gltf {

namespace {

using namespace parts;

std::vector<float> floats_of(const PackedVector3Array &values) {
    std::vector<float> out(size_t(values.size()) * 3);
    float *at = out.data();
    for (const Vector3 &v : values) *at++ = float(v.x), *at++ = float(v.y), *at++ = float(v.z);
    return out;
}

std::vector<float> floats_of(const PackedVector2Array &values) {
    std::vector<float> out(size_t(values.size()) * 2);
    float *at = out.data();
    for (const Vector2 &v : values) *at++ = float(v.x), *at++ = float(v.y);
    return out;
}

// The albedo, baked and then encoded as PNG on a thread of its own: the bake beside the terrain's streams,
// the encoding beside the rest of the export.
struct Albedo {
    bool made = false;   // an image came out of the bake
    std::string problem; // why it cannot be encoded, as png_problem says
};
struct BakingAlbedo {
    std::future<Albedo> baked;
    std::future<std::vector<uint8_t>> png;
};

BakingAlbedo bake_albedo(const std::function<Ref<Image>()> &bake) {
    auto baked = std::make_shared<std::promise<Albedo>>();
    BakingAlbedo out;
    out.baked = baked->get_future();
    out.png = beside([&bake, baked]() -> std::vector<uint8_t> {
        Ref<Image> image;
        try {
            image = bake(); // `bake` is not used past here, while the export waits for `baked`
        } catch (...) {
            baked->set_exception(std::current_exception()); // raised in the export, as the bake's own
            return {};
        }
        Albedo albedo;
        albedo.made = image.is_valid();
        if (albedo.made) albedo.problem = png::png_problem(image);
        baked->set_value(albedo);
        std::string error;
        return albedo.made && albedo.problem.empty() ? png::encode_png(image, error) : std::vector<uint8_t>{};
    });
    return out;
}

} // namespace

bool export_adt(const Dictionary &tile, const Ref<Image> &albedo, const std::string &name, GltfExport &out,
                std::string &error, PlacedAssets *fill) {
    return export_adt(tile, std::function<Ref<Image>()>([&albedo] { return albedo; }), name, out, error, fill);
}

bool export_adt(const Dictionary &tile, const std::function<Ref<Image>()> &bake, const std::string &name,
                GltfExport &out, std::string &error, PlacedAssets *fill) {
    gltf::Document &document = out.document;
    // Waited for on every way out, as the future's end waits for its thread.
    BakingAlbedo albedo = bake_albedo(bake);
    // The surfaces the engine gets: finite positions, unit normals, tile-wide UVs, holes open.
    int64_t skipped = 0;
    const ironquay::MeshSurface ground = ironquay::build_tile_ground(tile, skipped);
    const std::vector<ironquay::TerrainLiquid> liquids = ironquay::build_tile_liquids(tile);
    if (skipped > 0) {
        out.warnings.push_back(std::to_string(skipped) + " map chunks without 145 heights; left out");
    }
    if (ground.is_empty()) {
        error = "the tile has no terrain to draw (no map chunk with heights)";
        return false;
    }
    const std::vector<float> position = floats_of(ground.vertices), normal = floats_of(ground.normals),
                             uv = floats_of(ground.uvs);
    const std::vector<uint32_t> triangles = gltf_triangles(ground);
    // Every liquid kind in one water mesh.
    std::vector<float> water;
    std::vector<uint32_t> water_triangles;
    for (const ironquay::TerrainLiquid &liquid : liquids) {
        const uint32_t base = uint32_t(water.size() / 3);
        const std::vector<float> corners = floats_of(liquid.surface.vertices);
        water.insert(water.end(), corners.begin(), corners.end());
        for (uint32_t i : gltf_triangles(liquid.surface)) water_triangles.push_back(base + i);
    }

    tinygltf::Node root;
    root.name = name;
    const int root_node = document.add_node(std::move(root));

    parts::TextureEmbedder embedder(out);
    // The albedo covers the tile exactly once: clamped, so its edges do not bleed into each other.
    int texture = -1;
    const Albedo baked = albedo.baked.get();
    if (baked.made) {
        texture = embedder.texture(name + " albedo", std::move(albedo.png), baked.problem,
                                   TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE, TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE, out.warnings);
    }
    if (texture < 0) out.warnings.push_back("no albedo to texture the terrain with; left untextured");
    tinygltf::Primitive terrain;
    terrain.mode = TINYGLTF_MODE_TRIANGLES;
    const size_t vertex_count = position.size() / 3;
    terrain.attributes["POSITION"] = document.add_floats(position, 3, true, true);
    terrain.attributes["NORMAL"] = document.add_floats(normal, 3, false, true);
    terrain.attributes["TEXCOORD_0"] = document.add_floats(uv, 2, false, true);
    terrain.indices = document.add_indices(triangles, vertex_count);
    terrain.material =
        document.add_material(gltf::make_material(name + " terrain", {1.0, 1.0, 1.0, 1.0}, texture, "OPAQUE", false));
    tinygltf::Mesh terrain_mesh;
    terrain_mesh.name = name + " terrain";
    terrain_mesh.primitives.push_back(std::move(terrain));
    tinygltf::Node terrain_node;
    terrain_node.name = "terrain";
    terrain_node.mesh = document.add_mesh(std::move(terrain_mesh));
    document.add_node(std::move(terrain_node), root_node);

    if (!water_triangles.empty()) {
        const size_t count = water.size() / 3;
        std::vector<float> up;
        up.reserve(count * 3);
        for (size_t v = 0; v < count; ++v) up.insert(up.end(), {0.0f, 1.0f, 0.0f});
        tinygltf::Primitive surface;
        surface.mode = TINYGLTF_MODE_TRIANGLES;
        surface.attributes["POSITION"] = document.add_floats(water, 3, true, true);
        surface.attributes["NORMAL"] = document.add_floats(up, 3, false, true);
        surface.indices = document.add_indices(water_triangles, count);
        surface.material =
            document.add_material(gltf::make_material("water", {0.15, 0.35, 0.55, 0.7}, -1, "BLEND", true));
        tinygltf::Mesh water_mesh;
        water_mesh.name = name + " water";
        water_mesh.primitives.push_back(std::move(surface));
        tinygltf::Node water_node;
        water_node.name = "water";
        water_node.mesh = document.add_mesh(std::move(water_mesh));
        document.add_node(std::move(water_node), root_node);
    }

    // Placements at their stored positions (the frame of the chunk origins), turned as the engine turns a
    // node whose rotation is set to "rot" (Euler Y, X, Z), scaled by "scale".
    struct Kind {
        const char *placements, *names, *group;
        bool world_object;
    };
    for (const Kind &kind : {Kind{"m2_placements", "m2_names", "models", false},
                             Kind{"wmo_placements", "wmo_names", "world objects", true}}) {
        const Array placements = tile.get(kind.placements, Array());
        if (placements.is_empty()) continue;
        const PackedStringArray names = tile.get(kind.names, PackedStringArray());
        tinygltf::Node group;
        group.name = kind.group;
        const int group_node = document.add_node(std::move(group), root_node);
        for (int64_t p = 0; p < placements.size(); ++p) {
            const Dictionary placement = placements[p];
            const int64_t name_id = int_of(placement, "name_id");
            const bool named = name_id >= 0 && name_id < names.size();
            const std::string model = named ? utf8_of(names[name_id])
                                            : "unknown " + std::string(kind.group) + " " + std::to_string(name_id);
            const gltf::Vec3 rot = vec3(placement.get("rot", Vector3()));
            tinygltf::Node node = placement_node(model, vec3(placement.get("pos", Vector3())),
                                                 gltf::quat_from_euler_yxz(rot[0], rot[1], rot[2]),
                                                 float(double(placement.get("scale", 1.0))));
            node.extras.Get<tinygltf::Value::Object>()["unique_id"] = tinygltf::Value(int(int_of(placement, "unique_id", 0)));
            const int placed = document.add_node(std::move(node), group_node);
            if (!fill) continue;
            if (!named) {
                fill->leave_unnamed();
            } else if (kind.world_object) {
                fill->fill_world_object(placed, model, int_of(placement, "doodad_set", 0));
            } else {
                fill->fill_model(placed, model);
            }
        }
    }
    return true;
}

} // namespace ironquay::gltf
