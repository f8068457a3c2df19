// The loaders' geometry agrees with itself on real files: a tile's normals follow the surface its heights
// make, and the triangles of models and world objects turn their front faces the way their normals point,
// each in its own winding (M2Loader's clockwise for the engine, WMOLoader's stored counter-clockwise).
// Every check also measures the fault it guards against (the old normal mapping, the flipped winding) and
// expects it to fail the same threshold.
#include "model/m2_loader.h"
#include "real/real_files.h"
#include "support/surface_checks.h"
#include "terrain/adt_loader.h"
#include "wmo/wmo_loader.h"

using namespace godot;
using namespace ironquay::real;
using ironquay::testing::FrontFace;
using ironquay::testing::gstr;
using ironquay::testing::measure_surface;
using ironquay::testing::SurfaceAgreement;
using ironquay::testing::SurfaceMesh;
using ironquay::testing::Vec3f;

namespace {

// Thresholds from the real files. Tiles: mean cosine 0.983 to 0.988 (the old normal mapping 0.000 to 0.185).
// Models and world objects: 0.943 to 1.000 of the triangles face their normals (flipped 0.000 to 0.057), mean
// cosine 0.490 (the coarse rabbit's smooth normals) to 0.974 (flipped, the same negated).
constexpr double kTileNormalsFollowTheSurface = 0.95; // mean cosine
constexpr double kMostTrianglesFaceTheirNormals = 0.9; // share of front faces agreeing with their normals
constexpr double kModelNormalsFollowTheSurface = 0.25; // mean cosine

using RealGeometry = RealFiles;

Vec3f vec(const Vector3 &v) { return {v.x, v.y, v.z}; }

// A tile's terrain as the loader gives it: 145 vertices a chunk at their documented places, each of the 8 x 8
// cells four triangles around its inner vertex, counter-clockwise seen from above whatever the heights.
SurfaceMesh terrain_of(const Dictionary &tile) {
    constexpr float u = 25.0f / 6.0f;
    SurfaceMesh mesh;
    const Array chunks = tile["chunks"];
    for (int64_t i = 0; i < chunks.size(); ++i) {
        const Dictionary chunk = chunks[i];
        const Vector3 origin = chunk["origin"];
        const PackedFloat32Array heights = chunk["heights"];
        const PackedVector3Array normals = chunk["normals"];
        if (heights.size() != 145 || normals.size() != 145) continue;
        const uint32_t base = uint32_t(mesh.positions.size());
        for (int v = 0; v < 145; ++v) {
            const int row = v / 17, column = v % 17;
            const bool inner = column >= 9;
            const float x = inner ? (float(column - 9) + 0.5f) * u : float(column) * u;
            const float z = inner ? (float(row) + 0.5f) * u : float(row) * u;
            mesh.positions.push_back({origin.x + x, origin.y + heights[v], origin.z + z});
            mesh.normals.push_back(vec(normals[v]));
        }
        for (uint32_t r = 0; r < 8; ++r) {
            for (uint32_t c = 0; c < 8; ++c) {
                const uint32_t top_left = base + 17 * r + c, top_right = top_left + 1;
                const uint32_t bottom_left = top_left + 17, bottom_right = bottom_left + 1, centre = top_left + 9;
                for (const std::array<uint32_t, 2> edge : {std::array<uint32_t, 2>{top_left, bottom_left},
                                                           {bottom_left, bottom_right}, {bottom_right, top_right},
                                                           {top_right, top_left}}) {
                    mesh.indices.insert(mesh.indices.end(), {centre, edge[0], edge[1]});
                }
            }
        }
    }
    return mesh;
}

TEST_F(RealGeometry, EveryTilesNormalsFollowItsSurfaceAndTheOldMappingWouldNot) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    for (const char *name : {"adt/continent_38_46.adt", "adt/continent4229.adt", "adt/pvpzone3430.adt"}) {
        SCOPED_TRACE(name);
        SurfaceMesh mesh = terrain_of(loader->load_adt(gstr(real_file(name).string())));
        ASSERT_EQ(mesh.positions.size(), 256u * 145u);
        const SurfaceAgreement now = measure_surface(mesh, FrontFace::kCounterClockwise);
        EXPECT_GE(now.mean_cosine, kTileNormalsFollowTheSurface);
        // The stored bytes (b0, b1, b2) are the normal (-z, -x, y); the old mapping made (-b2, b1, -b0) of them.
        for (Vec3f &n : mesh.normals) n = {-n[1], -n[0], n[2]};
        const SurfaceAgreement old = measure_surface(mesh, FrontFace::kCounterClockwise);
        EXPECT_LT(old.mean_cosine, kTileNormalsFollowTheSurface - 0.5) << "the old mapping";
        std::printf("%s: normals against the surface, mean cosine %.3f (old mapping %.3f)\n", name, now.mean_cosine,
                    old.mean_cosine);
    }
}

// The share of triangles facing their normals, and the mean cosine, in the given winding and flipped.
struct WindingVerdict {
    SurfaceAgreement as_given, flipped;
};
WindingVerdict measure_both(const SurfaceMesh &mesh, FrontFace front) {
    const FrontFace other = front == FrontFace::kClockwise ? FrontFace::kCounterClockwise : FrontFace::kClockwise;
    return {measure_surface(mesh, front), measure_surface(mesh, other)};
}

void expect_faces_its_normals(const WindingVerdict &v, const std::string &what) {
    std::printf("%s: %zu triangles, %.3f facing their normals (flipped %.3f), mean cosine %.3f (flipped %.3f)\n",
                what.c_str(), v.as_given.triangles, v.as_given.front_facing, v.flipped.front_facing,
                v.as_given.mean_cosine, v.flipped.mean_cosine);
    EXPECT_GT(v.as_given.triangles, 0u) << what;
    EXPECT_GE(v.as_given.front_facing, kMostTrianglesFaceTheirNormals) << what;
    EXPECT_GE(v.as_given.mean_cosine, kModelNormalsFollowTheSurface) << what;
    EXPECT_LT(v.flipped.front_facing, 1.0 - kMostTrianglesFaceTheirNormals) << what << ", flipped";
}

TEST_F(RealGeometry, ModelTrianglesTurnClockwiseTowardsTheirNormals) {
    ironquay::testing::ScratchDir scratch;
    fs::copy_file(real_file("m2/creature.m2"), scratch.path() / "creature.m2");
    fs::copy_file(real_file("m2/creature01.skin"), scratch.path() / "creature00.skin");
    Ref<M2Loader> loader;
    loader.instantiate();
    for (const fs::path &path : {real_file("m2/Rabbit.m2"), real_file("m2/tank.m2"), scratch.path() / "creature.m2"}) {
        const Dictionary model = loader->load_m2(gstr(path.string()));
        SurfaceMesh mesh;
        const PackedVector3Array vertices = model["vertices"], normals = model["normals"];
        for (int64_t i = 0; i < vertices.size(); ++i) {
            mesh.positions.push_back(vec(vertices[i]));
            mesh.normals.push_back(vec(normals[i]));
        }
        const PackedInt32Array indices = model["indices"];
        for (int64_t i = 0; i < indices.size(); ++i) mesh.indices.push_back(uint32_t(indices[i]));
        expect_faces_its_normals(measure_both(mesh, FrontFace::kClockwise), path.filename().string());
    }
}

TEST_F(RealGeometry, WorldObjectTrianglesTurnCounterClockwiseTowardsTheirNormals) {
    Ref<WMOLoader> loader;
    loader.instantiate();
    for (const char *name : {"wmo/trolltent_000.wmo", "wmo/inn_000.wmo", "wmo/inn_003.wmo"}) {
        const Dictionary group = loader->load_group(gstr(real_file(name).string()));
        SurfaceMesh mesh;
        const PackedVector3Array vertices = group["vertices"], normals = group["normals"];
        for (int64_t i = 0; i < vertices.size(); ++i) {
            mesh.positions.push_back(vec(vertices[i]));
            mesh.normals.push_back(vec(normals[i]));
        }
        const PackedInt32Array indices = group["indices"];
        for (int64_t i = 0; i < indices.size(); ++i) mesh.indices.push_back(uint32_t(indices[i]));
        expect_faces_its_normals(measure_both(mesh, FrontFace::kCounterClockwise), name);
    }
}

} // namespace
