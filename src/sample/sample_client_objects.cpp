// The sample client's objects: a tree model (trunk, crown and a billboarded glow, three bones, a swaying
// idle, a stronger sway and a fall) with its skin profile, and a tower world object whose second group is
// a cistern holding water.
#include "sample/sample_client_parts.h"

#include "writers/m2_builder.h"
#include "writers/wmo_builder.h"

#include <algorithm>
#include <array>

namespace ironquay::sample {

namespace {

using writers::M2BatchSpec;
using writers::M2VertexSpec;

constexpr float kPi = 3.1415927f;

// A quaternion turning `degrees` about the file's x axis.
std::array<float, 4> x_rotation(float degrees) {
    const float half = degrees * kPi / 360.0f;
    return {std::sin(half), 0.0f, 0.0f, std::cos(half)};
}

struct Mesh {
    std::vector<M2VertexSpec> vertices;
    std::vector<uint16_t> triangles;

    uint16_t add(const M2VertexSpec &v) {
        vertices.push_back(v);
        return uint16_t(vertices.size() - 1);
    }
    void quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d) { triangles.insert(triangles.end(), {a, b, c, a, c, d}); }
};

M2VertexSpec vertex(std::array<float, 3> pos, std::array<float, 3> normal, std::array<float, 2> uv, uint8_t bone) {
    M2VertexSpec v;
    v.position = pos, v.normal = normal, v.uv = uv, v.uv2 = uv;
    v.bones = {bone, 0, 0, 0};
    v.weights = {255, 0, 0, 0};
    return v;
}

// A tapered six-sided trunk, its seam doubled so the bark wraps.
void add_trunk(Mesh &mesh) {
    constexpr int kSides = 6;
    const uint16_t first = uint16_t(mesh.vertices.size());
    for (int ring = 0; ring < 2; ++ring) {
        const float radius = ring ? 0.18f : 0.28f, z = ring ? 2.3f : 0.0f;
        for (int s = 0; s <= kSides; ++s) {
            const float a = 2.0f * kPi * float(s) / kSides;
            mesh.add(vertex({radius * std::cos(a), radius * std::sin(a), z}, {std::cos(a), std::sin(a), 0.0f},
                            {float(s) / kSides, ring ? 0.0f : 2.0f}, 0));
        }
    }
    for (int s = 0; s < kSides; ++s) {
        const uint16_t a = uint16_t(first + s), b = uint16_t(a + 1);
        mesh.quad(a, b, uint16_t(b + kSides + 1), uint16_t(a + kSides + 1));
    }
}

// A low sphere of leaves; its lowest ring leans on the trunk's bone as well as its own.
void add_crown(Mesh &mesh) {
    constexpr int kSegments = 8, kRings = 6;
    constexpr float kRadius = 1.3f, kCentre = 3.3f;
    const uint16_t first = uint16_t(mesh.vertices.size());
    for (int r = 0; r <= kRings; ++r) {
        const float polar = kPi * float(r) / kRings;
        for (int s = 0; s <= kSegments; ++s) {
            const float a = 2.0f * kPi * float(s) / kSegments;
            const std::array<float, 3> n{std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar)};
            M2VertexSpec v = vertex({kRadius * n[0], kRadius * n[1], kCentre + kRadius * 1.1f * n[2]}, n,
                                    {2.0f * float(s) / kSegments, 2.0f * float(r) / kRings}, 1);
            if (r == kRings) v.bones = {1, 0, 0, 0}, v.weights = {128, 127, 0, 0};
            mesh.add(v);
        }
    }
    for (int r = 0; r < kRings; ++r) {
        for (int s = 0; s < kSegments; ++s) {
            const uint16_t a = uint16_t(first + r * (kSegments + 1) + s);
            const uint16_t below = uint16_t(a + kSegments + 1);
            mesh.quad(a, below, uint16_t(below + 1), uint16_t(a + 1));
        }
    }
}

// A small square above the crown that always faces the camera.
void add_glow(Mesh &mesh) {
    const uint16_t a = mesh.add(vertex({-0.2f, 0.0f, 4.6f}, {0, -1, 0}, {0, 1}, 2));
    const uint16_t b = mesh.add(vertex({0.2f, 0.0f, 4.6f}, {0, -1, 0}, {1, 1}, 2));
    const uint16_t c = mesh.add(vertex({0.2f, 0.0f, 5.0f}, {0, -1, 0}, {1, 0}, 2));
    const uint16_t d = mesh.add(vertex({-0.2f, 0.0f, 5.0f}, {0, -1, 0}, {0, 0}, 2));
    mesh.quad(a, b, c, d);
}

} // namespace

std::vector<NamedFile> tree_model() {
    writers::M2File model;
    Mesh mesh;
    std::vector<writers::M2SubmeshSpec> submeshes;
    auto submesh = [&](void (*build)(Mesh &), uint16_t bone_count) {
        const uint32_t start = uint32_t(mesh.triangles.size());
        build(mesh);
        submeshes.push_back({start, uint16_t(mesh.triangles.size() - start), bone_count, 0});
    };
    submesh(add_trunk, 1);
    submesh(add_crown, 2);
    submesh(add_glow, 1);
    model.vertices = mesh.vertices;

    // Sequence 0 (stand) sways gently, sequence 1 (stand, second variation) harder, sequence 2 falls.
    model.sequences = {{0, 0, 4000, 0}, {0, 1, 3000, 0}, {1, 0, 1500, 0}};
    writers::M2BoneSpec root, crown, glow;
    root.id = 0;
    for (uint32_t t = 0; t <= 1500; t += 500) {
        const auto q = x_rotation(85.0f * float(t) / 1500.0f);
        root.rotation.quat(2, t, q[0], q[1], q[2], q[3]);
    }
    crown.id = 1;
    crown.parent = 0;
    crown.pivot = {0.0f, 0.0f, 2.3f};
    for (uint32_t k = 0; k <= 4; ++k) {
        const auto gentle = x_rotation(3.0f * std::sin(float(k) * kPi / 2.0f));
        crown.rotation.quat(0, k * 1000, gentle[0], gentle[1], gentle[2], gentle[3]);
    }
    for (uint32_t k = 0; k <= 2; ++k) {
        const auto hard = x_rotation(k == 1 ? 8.0f : -8.0f);
        crown.rotation.quat(1, k * 1500, hard[0], hard[1], hard[2], hard[3]);
    }
    glow.id = 2;
    glow.parent = 1;
    glow.flags = 0x08; // billboarded
    glow.pivot = {0.0f, 0.0f, 4.8f};
    for (uint32_t k = 0; k <= 4; ++k) glow.translation.vec3(0, k * 1000, 0.0f, 0.0f, k % 2 ? 0.15f : 0.0f);
    model.bones = {root, crown, glow};
    model.bone_lookup = {0, 1, 2};

    model.textures = {{0, 0, names::kBark, true}, {0, 0, names::kLeaves, true}};
    model.materials = {{0, 0}, {0x4, 1}, {0x1, 2}}; // opaque; two-sided alpha-keyed; unlit blended
    model.texture_lookup = {0, 1};
    model.texture_coord_lookup = {0};
    model.texture_weight_lookup = {0};
    model.texture_transform_lookup = {0};
    writers::M2ColorSpec glow_colour;
    glow_colour.color.vec3(0, 0, 1.0f, 0.9f, 0.6f);
    glow_colour.alpha.short_value(0, 0, 26000);
    model.colors = {glow_colour};
    writers::M2Track weight;
    weight.short_value(0, 0, 32767);
    model.texture_weights = {weight};
    writers::M2TextureTransformSpec spin;
    spin.rotation.quat(0, 0, 0, 0, 0, 1).quat(0, 4000, 0, 0, 1, 0);
    model.texture_transforms = {spin};

    writers::SkinFile skin;
    for (size_t i = 0; i < mesh.vertices.size(); ++i) skin.vertex_lookup.push_back(uint16_t(i));
    skin.triangles = mesh.triangles;
    skin.submeshes = submeshes;
    M2BatchSpec trunk, leaves, light;
    trunk.submesh = 0, trunk.material_id = 0, trunk.texture_combo_index = 0;
    leaves.submesh = 1, leaves.material_id = 1, leaves.texture_combo_index = 1;
    light.submesh = 2, light.material_id = 2, light.texture_combo_index = 1, light.color_index = 0;
    light.priority_plane = 1;
    skin.batches = {trunk, leaves, light};

    return {{names::kTree, model.build()}, {names::kTreeSkin, skin.build()}};
}

namespace {

using writers::WmoBatchSpec;
using writers::WmoGroupBuilder;

// The tower: eight walls, a window on every second wall, and a cone of roof.
writers::Bytes tower_group() {
    constexpr int kSides = 8;
    constexpr float kRadius = 4.0f, kWallTop = 12.0f, kRoofTop = 18.0f;
    WmoGroupBuilder g;
    uint16_t n = 0;
    auto put = [&](float x, float y, float z, float nx, float ny, float nz, float u, float v, uint8_t shade) {
        g.vertex(x, y, z).normal(nx, ny, nz).uv(u, v).color_bgra(shade, shade, shade, 255);
        return n++;
    };
    std::vector<WmoBatchSpec> batches;
    uint32_t indices = 0;
    auto batch = [&](uint16_t first_vertex, uint32_t first_index, uint8_t material) {
        batches.push_back({int32_t(first_index), uint16_t(indices - first_index), first_vertex, uint16_t(n - 1), 0, material});
    };

    for (int s = 0; s <= kSides; ++s) {
        const float a = 2.0f * kPi * float(s) / kSides, c = std::cos(a), si = std::sin(a);
        put(kRadius * c, kRadius * si, 0.0f, c, si, 0.0f, 2.0f * float(s) / kSides * 4.0f, 3.0f, 90);
        put(kRadius * c, kRadius * si, kWallTop, c, si, 0.0f, 2.0f * float(s) / kSides * 4.0f, 0.0f, 160);
    }
    for (int s = 0; s < kSides; ++s) {
        const uint16_t a = uint16_t(2 * s);
        g.triangle(a, uint16_t(a + 2), uint16_t(a + 3)).triangle(a, uint16_t(a + 3), uint16_t(a + 1));
        indices += 6;
    }
    batch(0, 0, 0);

    const uint16_t windows = n;
    const uint32_t window_indices = indices;
    for (int s = 0; s < kSides; s += 2) {
        const float a = 2.0f * kPi * (float(s) + 0.5f) / kSides, c = std::cos(a), si = std::sin(a);
        const float r = kRadius * std::cos(kPi / kSides) + 0.05f, half = 0.8f;
        const float px = -si * half, py = c * half;
        const uint16_t v0 = put(r * c - px, r * si - py, 6.0f, c, si, 0, 0, 1, 200);
        const uint16_t v1 = put(r * c + px, r * si + py, 6.0f, c, si, 0, 1, 1, 200);
        const uint16_t v2 = put(r * c + px, r * si + py, 8.0f, c, si, 0, 1, 0, 200);
        const uint16_t v3 = put(r * c - px, r * si - py, 8.0f, c, si, 0, 0, 0, 200);
        g.triangle(v0, v1, v2).triangle(v0, v2, v3);
        indices += 6;
    }
    batch(windows, window_indices, 2);

    const uint16_t roof = n;
    const uint32_t roof_indices = indices;
    for (int s = 0; s < kSides; ++s) {
        const float a0 = 2.0f * kPi * float(s) / kSides, a1 = 2.0f * kPi * float(s + 1) / kSides;
        const float mid = (a0 + a1) / 2.0f, slope = 0.7f;
        const float nx = std::cos(mid) * slope, ny = std::sin(mid) * slope, nz = 0.71f;
        const uint16_t v0 = put(5.0f * std::cos(a0), 5.0f * std::sin(a0), kWallTop, nx, ny, nz, 0, 2, 150);
        const uint16_t v1 = put(5.0f * std::cos(a1), 5.0f * std::sin(a1), kWallTop, nx, ny, nz, 2, 2, 150);
        const uint16_t v2 = put(0.0f, 0.0f, kRoofTop, nx, ny, nz, 1, 0, 220);
        g.triangle(v0, v1, v2);
        indices += 3;
    }
    batch(roof, roof_indices, 1);
    for (const WmoBatchSpec &b : batches) g.batch(b);
    return g.build();
}

// The cistern beside the tower: a stone basin whose water surface is the group's liquid. A liquid's tiles
// have a fixed size, so the basin is one tile across and the water fills it to below the rim.
writers::Bytes cistern_group() {
    constexpr float side = 25.0f / 6.0f;
    constexpr float x0 = 6.0f, x1 = x0 + side, y0 = -side / 2.0f, y1 = side / 2.0f, rim = 0.8f, water = 0.6f;
    WmoGroupBuilder g;
    uint16_t n = 0;
    // Corners a, b, c, d in order round the quad; its front (counter-clockwise, as groups store triangles)
    // faces the normal, so a wall whose corners run clockwise seen from the water turns them the other way.
    auto quad = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c, std::array<float, 3> d,
                    std::array<float, 3> normal, bool clockwise = false) {
        const std::array<std::array<float, 3>, 4> corners{a, b, c, d};
        const float uvs[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int k = 0; k < 4; ++k) {
            g.vertex(corners[k][0], corners[k][1], corners[k][2]).normal(normal[0], normal[1], normal[2]);
            g.uv(uvs[k][0], uvs[k][1]).color_bgra(120, 120, 120, 255);
        }
        if (clockwise) {
            g.triangle(n, uint16_t(n + 2), uint16_t(n + 1)).triangle(n, uint16_t(n + 3), uint16_t(n + 2));
        } else {
            g.triangle(n, uint16_t(n + 1), uint16_t(n + 2)).triangle(n, uint16_t(n + 2), uint16_t(n + 3));
        }
        n = uint16_t(n + 4);
    };
    quad({x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {0, 0, 1});
    quad({x0, y0, 0}, {x1, y0, 0}, {x1, y0, rim}, {x0, y0, rim}, {0, 1, 0}, true);
    quad({x1, y0, 0}, {x1, y1, 0}, {x1, y1, rim}, {x1, y0, rim}, {-1, 0, 0}, true);
    quad({x1, y1, 0}, {x0, y1, 0}, {x0, y1, rim}, {x1, y1, rim}, {0, -1, 0}, true);
    quad({x0, y1, 0}, {x0, y0, 0}, {x0, y0, rim}, {x0, y1, rim}, {1, 0, 0}, true);
    g.batch({0, uint16_t(n / 4 * 6), 0, uint16_t(n - 1), 0, 0});

    writers::WmoLiquidSpec liquid;
    liquid.xverts = 2, liquid.yverts = 2, liquid.xtiles = 1, liquid.ytiles = 1;
    liquid.corner = {x0, y0, water};
    liquid.heights.assign(4, water);
    liquid.tiles.assign(1, 0);
    g.liquid(liquid);
    return g.build();
}

// The height at which a doodad at (x, y) of the tower's space stands on the coast's ground where the first
// tile places the tower: the lowest ground under its trunk, so that no side of it floats.
float doodad_ground(float x, float y, float trunk_radius) {
    // The placement turns the object's space about the up axis by the heading less half a turn; before
    // that turn the object's x runs north and its y west.
    const float turn = (kTowerHeading - 180.0f) * kPi / 180.0f;
    const float base = coast_height(float(kTowerAcross), float(kTowerDown));
    float lowest = 1e9f;
    for (int k = 0; k <= 8; ++k) {
        const float a = 2.0f * kPi * float(k) / 8.0f, r = k == 8 ? 0.0f : trunk_radius;
        const float lx = -(y + r * std::sin(a)), lz = -(x + r * std::cos(a));
        const float east = lx * std::cos(turn) + lz * std::sin(turn), south = -lx * std::sin(turn) + lz * std::cos(turn);
        lowest = std::min(lowest, coast_height(kTowerAcross + east / kTileYards, kTowerDown + south / kTileYards));
    }
    return lowest - base;
}

} // namespace

std::vector<NamedFile> tower_object() {
    writers::WmoRootBuilder root;
    writers::WmoMaterialSpec wall, roof, window;
    wall.texture0 = root.texture(names::kWall);
    wall.diffuse_rgba = {200, 196, 188, 255};
    roof.texture0 = root.texture(names::kRoof);
    roof.blend_mode = 1; // alpha-keyed eaves
    roof.diffuse_rgba = {220, 150, 120, 255};
    window.texture0 = root.texture(names::kWindow);
    window.blend_mode = 2;
    window.emissive_bgra = {60, 140, 200, 255}; // lit from inside at night
    root.material(wall);
    root.material(roof);
    root.material(window);
    root.doodad_set("Set_$DefaultGlobal", 0, 2).doodad_set("Set_Garden", 2, 1);
    writers::WmoDoodadSpec left, right, garden;
    left.pos = {-7.0f, 5.0f, 0.0f};
    left.scale = 1.2f;
    left.color_bgra = {255, 255, 255, 255};
    right.pos = {-6.0f, -6.5f, 0.0f};
    right.rot = {0.0f, 0.0f, 0.38268343f, 0.92387953f};
    right.color_bgra = {255, 255, 255, 255};
    garden.pos = {9.5f, 4.0f, 0.0f};
    garden.scale = 0.8f;
    garden.color_bgra = {200, 255, 200, 255};
    // The tree's trunk is 0.28 yards across at its foot, before the doodad's scale.
    for (writers::WmoDoodadSpec *d : {&left, &right, &garden}) d->pos[2] = doodad_ground(d->pos[0], d->pos[1], 0.28f * d->scale);
    left.name_offset = right.name_offset = garden.name_offset = root.doodad_name(names::kTree);
    root.doodad(left).doodad(right).doodad(garden);
    root.group_count(2);

    const std::string stem = names::kTower.substr(0, names::kTower.size() - 4);
    return {{names::kTower, root.build()}, {stem + "_000.wmo", tower_group()}, {stem + "_001.wmo", cistern_group()}};
}

} // namespace ironquay::sample
