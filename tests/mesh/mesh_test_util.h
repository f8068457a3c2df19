#pragma once
// The mesh tests' inputs and readings: the sample client's files parsed in memory, the real files when
// their folder is there, and surface arrays read back as a triangle mesh.
#include "common/byte_reader.h"
#include "common/engine.h"
#include "mesh/mesh_surface.h"
#include "sample/sample_client.h"
#include "support/surface_checks.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ironquay::testing {

inline const sample::SampleClient &sample_client() {
    static const sample::SampleClient client = sample::build_sample_client("unused");
    return client;
}

inline ByteSpan sample_span(const std::string &name) {
    const sample::SampleFile *file = sample_client().find(name);
    return file ? ByteSpan(file->bytes.data(), file->bytes.size()) : ByteSpan();
}

// The shared real files (IRONQUAY_REAL_DATA overrides where they are looked for); empty when absent.
inline std::filesystem::path real_data(const std::string &kind) {
    const char *override_dir = std::getenv("IRONQUAY_REAL_DATA");
    const std::filesystem::path dir = std::filesystem::path(override_dir ? override_dir : IRONQUAY_REAL_DATA) / kind;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

// The triangles of a surface array as the geometric checks read them.
inline SurfaceMesh surface_mesh(const godot::Array &arrays) {
    SurfaceMesh mesh;
    if (arrays.size() != kArrayMax) return mesh;
    const godot::PackedVector3Array vertices = arrays[kArrayVertex];
    const godot::PackedVector3Array normals = arrays[kArrayNormal];
    const godot::PackedInt32Array indices = arrays[kArrayIndex];
    for (const godot::Vector3 &v : vertices) mesh.positions.push_back({float(v.x), float(v.y), float(v.z)});
    for (const godot::Vector3 &n : normals) mesh.normals.push_back({float(n.x), float(n.y), float(n.z)});
    for (int32_t i : indices) mesh.indices.push_back(uint32_t(i));
    return mesh;
}

} // namespace ironquay::testing
