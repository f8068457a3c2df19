#pragma once
// `ironquay demo`: the typical road from a client's archives to a tile's albedo image, driven through the
// library's classes as a script would drive them, timed stage by stage; then the tile as glTF and the
// overview of its map.
#include "common/engine.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace ironquay::cli {

struct DemoOptions {
    std::string dir = "ironquay-demo"; // the client (written here first when absent) and the outputs
    int32_t texture_size = 512;        // handed to the baker
};

struct DemoStage {
    std::string name;
    double ms = 0.0;     // wall clock
    double cpu_ms = 0.0; // processor time of the process
};

struct DemoOutcome {
    int exit_code = 0;
    bool wrote_client = false; // the sample client was written first
    std::string tile;          // the tile that was baked
    std::vector<DemoStage> stages;
    godot::Ref<godot::Image> albedo;
    std::string albedo_path;
    std::string gltf_path; // the tile as glTF, textured with the albedo
    std::string map_path;  // the overview of the tile's whole map
    std::string report_path;
};

// Walks the road and prints the report (with the library's messages) to out; problems go to err.
DemoOutcome run_demo(const DemoOptions &options, std::ostream &out, std::ostream &err);

} // namespace ironquay::cli
