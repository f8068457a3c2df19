// Terrain tiles: every map chunk's 145 heights as one terrain mesh textured with the baked albedo, the
// liquids as a water mesh, the placements as empty nodes.
#include "cli/gltf_export_parts.h"

#include "common/engine_text.h"
#include "common/map_geometry.h"

#include <cmath>

using namespace godot;

namespace ironquay::cli {

namespace {

using namespace gltf_parts;

constexpr int64_t kChunkVertices = 145; // 9 × 9 outer and 8 × 8 inner, in interleaved rows
constexpr float kUnit = kTileSize / 128.0f;     // a chunk's 8 cells span 33.3333 yards
constexpr int kTileChunks = kChunksPerSide;

// Index of outer vertex (r, c), r and c 0..8, and of inner vertex (r, c), r and c 0..7.
constexpr uint32_t outer(int r, int c) { return uint32_t(17 * r + c); }
constexpr uint32_t inner(int r, int c) { return uint32_t(17 * r + 9 + c); }

// The hole bit covering cell (r, c): one bit per 2 × 2 cells, bit 4 · row + column of the 4 × 4 grid.
bool under_hole(int64_t holes, int r, int c) { return (holes >> (4 * (r / 2) + c / 2)) & 1; }

// Appends one chunk's vertices and the triangles of its open cells.
void add_chunk(const Dictionary &chunk, std::vector<float> &position, std::vector<float> &normal,
               std::vector<float> &uv, std::vector<uint32_t> &triangles) {
    const PackedFloat32Array heights = chunk.get("heights", PackedFloat32Array());
    const PackedVector3Array normals = chunk.get("normals", PackedVector3Array());
    const Vector3 origin = chunk.get("origin", Vector3());
    const int64_t holes = int_of(chunk, "holes", 0);
    const float ix = float(int_of(chunk, "index_x", 0)), iy = float(int_of(chunk, "index_y", 0));
    const uint32_t base = uint32_t(position.size() / 3);
    for (int64_t i = 0; i < kChunkVertices; ++i) {
        const int64_t row = i / 17, column = i % 17;
        const bool is_inner = column >= 9;
        // Cells along +x and +z: the baker paints chunk (index_x, index_y) at that block of the albedo.
        const float cx = is_inner ? float(column - 9) + 0.5f : float(column);
        const float cz = is_inner ? float(row) + 0.5f : float(row);
        const float h = heights[i];
        position.insert(position.end(), {float(origin.x) + cx * kUnit, float(origin.y) + (std::isfinite(h) ? h : 0.0f),
                                         float(origin.z) + cz * kUnit});
        const Vector3 n = normals.size() == kChunkVertices ? normals[i] : Vector3(0, 1, 0);
        const gltf::Vec3 unit = gltf::unit_or({float(n.x), float(n.y), float(n.z)}, {0.0f, 1.0f, 0.0f});
        normal.insert(normal.end(), unit.begin(), unit.end());
        uv.push_back((ix + cx / 8.0f) / float(kTileChunks));
        uv.push_back((iy + cz / 8.0f) / float(kTileChunks));
    }
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (under_hole(holes, r, c)) continue;
            const uint32_t m = base + inner(r, c);
            const uint32_t tl = base + outer(r, c), tr = base + outer(r, c + 1);
            const uint32_t bl = base + outer(r + 1, c), br = base + outer(r + 1, c + 1);
            // Four triangles around the inner vertex, counter-clockwise seen from above (+y).
            triangles.insert(triangles.end(), {m, tr, tl, m, br, tr, m, bl, br, m, tl, bl});
        }
    }
}

bool finite_origin(const Dictionary &chunk) {
    const Vector3 o = chunk.get("origin", Vector3());
    return std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z);
}

// Each liquid instance's cells (where its mask is set) as quads over its 9 × 9 surface heights.
void add_liquids(const Dictionary &chunk, std::vector<float> &position, std::vector<uint32_t> &triangles) {
    const Array liquids = chunk.get("liquids", Array());
    const Vector3 origin = chunk.get("origin", Vector3());
    for (int64_t l = 0; l < liquids.size(); ++l) {
        const Dictionary liquid = liquids[l];
        const PackedByteArray mask = liquid.get("mask", PackedByteArray());
        const PackedFloat32Array heights = liquid.get("heights", PackedFloat32Array());
        if (mask.size() < 64 || heights.size() < 81) continue;
        int64_t vertex_of[81];
        std::fill(std::begin(vertex_of), std::end(vertex_of), -1);
        auto vertex = [&](int r, int c) {
            int64_t &slot = vertex_of[r * 9 + c];
            if (slot < 0) {
                const float h = heights[r * 9 + c];
                slot = int64_t(position.size() / 3);
                position.insert(position.end(), {float(origin.x) + float(c) * kUnit, std::isfinite(h) ? h : 0.0f,
                                                 float(origin.z) + float(r) * kUnit});
            }
            return uint32_t(slot);
        };
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if (mask[r * 8 + c] == 0) continue;
                const uint32_t tl = vertex(r, c), tr = vertex(r, c + 1), bl = vertex(r + 1, c), br = vertex(r + 1, c + 1);
                triangles.insert(triangles.end(), {tl, bl, br, tl, br, tr});
            }
        }
    }
}

} // namespace

bool export_adt(const Dictionary &tile, const Ref<Image> &albedo, const std::string &name, GltfExport &out,
                std::string &error) {
    gltf::Document &document = out.document;
    const Array chunks = tile.get("chunks", Array());

    std::vector<float> position, normal, uv, water;
    std::vector<uint32_t> triangles, water_triangles;
    int64_t skipped = 0;
    for (int64_t i = 0; i < chunks.size(); ++i) {
        const Dictionary chunk = chunks[i];
        if (chunk.is_empty()) continue;
        if (PackedFloat32Array(chunk.get("heights", PackedFloat32Array())).size() != kChunkVertices ||
            !finite_origin(chunk)) {
            ++skipped;
            continue;
        }
        add_chunk(chunk, position, normal, uv, triangles);
        add_liquids(chunk, water, water_triangles);
    }
    if (skipped > 0) {
        out.warnings.push_back(std::to_string(skipped) + " map chunks without 145 heights; left out");
    }
    if (triangles.empty()) {
        error = "the tile has no terrain to draw (no map chunk with heights)";
        return false;
    }

    tinygltf::Node root;
    root.name = name;
    const int root_node = document.add_node(std::move(root));
    // The streams, the indices and room for the albedo's PNG, which compresses to well under half its pixels.
    const size_t albedo_bytes = albedo.is_valid() ? size_t(albedo->get_data().size()) : 0;
    document.reserve((position.size() + normal.size() + uv.size() + water.size()) * 4 + triangles.size() * 4 +
                     water_triangles.size() * 4 + albedo_bytes / 2);

    gltf_parts::TextureEmbedder embedder(document);
    // The albedo covers the tile exactly once: clamped, so its edges do not bleed into each other.
    const int texture = embedder.texture(name + " albedo", albedo, TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE,
                                         TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE, out.warnings);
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
    };
    for (const Kind &kind : {Kind{"m2_placements", "m2_names", "models"}, Kind{"wmo_placements", "wmo_names", "world objects"}}) {
        const Array placements = tile.get(kind.placements, Array());
        if (placements.is_empty()) continue;
        const PackedStringArray names = tile.get(kind.names, PackedStringArray());
        tinygltf::Node group;
        group.name = kind.group;
        const int group_node = document.add_node(std::move(group), root_node);
        for (int64_t p = 0; p < placements.size(); ++p) {
            const Dictionary placement = placements[p];
            const int64_t name_id = int_of(placement, "name_id");
            const std::string model = name_id >= 0 && name_id < names.size()
                                          ? utf8_of(names[name_id])
                                          : "unknown " + std::string(kind.group) + " " + std::to_string(name_id);
            const gltf::Vec3 rot = vec3(placement.get("rot", Vector3()));
            tinygltf::Node node = placement_node(model, vec3(placement.get("pos", Vector3())),
                                                 gltf::quat_from_euler_yxz(rot[0], rot[1], rot[2]),
                                                 float(double(placement.get("scale", 1.0))));
            node.extras.Get<tinygltf::Value::Object>()["unique_id"] = tinygltf::Value(int(int_of(placement, "unique_id", 0)));
            document.add_node(std::move(node), group_node);
        }
    }
    return true;
}

} // namespace ironquay::cli
