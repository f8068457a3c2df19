#pragma once
// Geometric checks of a triangle mesh against its own normals: do the stored normals follow the surface,
// and does each triangle's winding put its front face on the side its normals point to. Shared by the
// real-file checks, the engine mesh arrays and the glTF exports, each with its own front-face rule.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ironquay::testing {

using Vec3f = std::array<float, 3>;

struct SurfaceMesh {
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals; // one per position
    std::vector<uint32_t> indices; // three a triangle
};

// Which winding a viewer sees on a triangle's front face: glTF's is counter-clockwise, the engine's
// clockwise (both with y up in right-handed axes).
enum class FrontFace { kCounterClockwise, kClockwise };

struct SurfaceAgreement {
    double mean_cosine = 0;      // over every (corner, triangle) pair: corner normal against the front normal
    double front_facing = 0;     // share of triangles whose front normal agrees with their corners' summed normals
    size_t triangles = 0;        // triangles measured (degenerate ones, zero normals and bad indices left out)
};

inline SurfaceAgreement measure_surface(const SurfaceMesh &mesh, FrontFace front) {
    auto sub = [](const Vec3f &a, const Vec3f &b) { return Vec3f{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    auto dot = [](const Vec3f &a, const Vec3f &b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; };
    auto cross = [](const Vec3f &a, const Vec3f &b) {
        return Vec3f{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    SurfaceAgreement out;
    double cosine_sum = 0;
    size_t pairs = 0, facing = 0;
    const size_t n = mesh.positions.size();
    for (size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (a >= n || b >= n || c >= n || a >= mesh.normals.size() || b >= mesh.normals.size() ||
            c >= mesh.normals.size())
            continue;
        Vec3f face = cross(sub(mesh.positions[b], mesh.positions[a]), sub(mesh.positions[c], mesh.positions[a]));
        if (front == FrontFace::kClockwise) face = {-face[0], -face[1], -face[2]};
        const double face_length = std::sqrt(dot(face, face));
        if (!(face_length > 1e-12)) continue;
        Vec3f corner_sum{0, 0, 0};
        bool usable = true;
        for (uint32_t v : {a, b, c}) {
            const Vec3f &normal = mesh.normals[v];
            const double length = std::sqrt(dot(normal, normal));
            if (!(length > 1e-12)) {
                usable = false;
                break;
            }
            for (int k = 0; k < 3; ++k) corner_sum[k] += float(normal[k] / length);
        }
        if (!usable) continue;
        for (uint32_t v : {a, b, c}) {
            const Vec3f &normal = mesh.normals[v];
            cosine_sum += dot(normal, face) / (std::sqrt(dot(normal, normal)) * face_length);
            ++pairs;
        }
        facing += dot(corner_sum, face) > 0 ? 1 : 0;
        ++out.triangles;
    }
    if (out.triangles > 0) {
        out.mean_cosine = cosine_sum / double(pairs);
        out.front_facing = double(facing) / double(out.triangles);
    }
    return out;
}

} // namespace ironquay::testing
