#pragma once
// Running the ironquay tool from a test and reading back what it wrote: its exit code and output, and
// glTF files through tinygltf (PNG files: support/png_reading.h).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include "main/skip_rule.h"
#include "support/shell.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ironquay::testing {

struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path as one shell word.
inline std::string arg(const std::filesystem::path &p) { return shell_word(p); }

// Runs a command line with its output and errors caught in files under scratch.
inline Outcome run(const std::string &command_line, const std::filesystem::path &scratch) {
    static int serial = 0;
    const std::string stem = "run" + std::to_string(serial++);
    const std::filesystem::path out = scratch / (stem + ".out"), err = scratch / (stem + ".err");
    const int status =
        run_command_line(command_line + " >" + arg(out) + " 2>" + arg(err) + " <" + null_device());
    return {status, slurp(out), slurp(err)};
}

#ifdef IRONQUAY_GLTF_VALIDATOR
// Runs the Khronos glTF validator (under node, from tools/gltf-validate) over every file at once and expects
// a report for each with no error and no warning, and with `no_infos` no info either (an unused accessor is
// one). A cross-build has no node its programs can start; its tests skip here, after the checks made before
// the call.
inline void expect_validator_passes(const std::vector<std::filesystem::path> &glbs,
                                    const std::filesystem::path &scratch, bool no_infos = false) {
    namespace fs = std::filesystem;
    const std::string node = IRONQUAY_NODE, validator = IRONQUAY_GLTF_VALIDATOR;
    if (node.empty())
        IRONQUAY_SKIP_BECAUSE("a cross-built program cannot start the build machine's node for the glTF validator; "
                              "the native build runs it over the same exports");
    ASSERT_TRUE(fs::exists(node) && fs::exists(validator) &&
                fs::exists(fs::path(validator).parent_path() / "node_modules/gltf-validator"))
        << "the glTF validator needs node and `npm ci` in " << fs::path(validator).parent_path()
        << " (scripts/install-deps.sh does both); node: " << node;
    std::string command = arg(node) + " " + arg(validator);
    for (const fs::path &glb : glbs) command += " " + arg(glb);
    const Outcome r = run(command, scratch);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    size_t reports = 0;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json report = nlohmann::json::parse(line);
        EXPECT_EQ(report["errors"], 0) << line;
        EXPECT_EQ(report["warnings"], 0) << line;
        if (no_infos) {
            EXPECT_EQ(report["infos"], 0) << line;
        }
        ++reports;
    }
    EXPECT_EQ(reports, glbs.size()) << r.out << r.err;
}
#endif

inline tinygltf::Model load_glb(const std::filesystem::path &path) {
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    EXPECT_TRUE(loader.LoadBinaryFromFile(&model, &error, &warning, path.string())) << path << ": " << error;
    EXPECT_EQ(warning, "") << path;
    return model;
}

// An accessor's values as doubles, component after component (the writer packs them tightly).
inline std::vector<double> values(const tinygltf::Model &model, int accessor_index) {
    const tinygltf::Accessor &accessor = model.accessors.at(size_t(accessor_index));
    const tinygltf::BufferView &view = model.bufferViews.at(size_t(accessor.bufferView));
    const unsigned char *data = model.buffers.at(size_t(view.buffer)).data.data() + view.byteOffset + accessor.byteOffset;
    const size_t n = accessor.count * size_t(tinygltf::GetNumComponentsInType(uint32_t(accessor.type)));
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) {
        switch (accessor.componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: { float f; std::memcpy(&f, data + 4 * i, 4); out[i] = f; break; }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: { uint32_t u; std::memcpy(&u, data + 4 * i, 4); out[i] = u; break; }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: { uint16_t u; std::memcpy(&u, data + 2 * i, 2); out[i] = u; break; }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out[i] = data[i]; break;
            default: ADD_FAILURE() << "unexpected component type " << accessor.componentType;
        }
    }
    return out;
}

inline const tinygltf::Node *node_named(const tinygltf::Model &model, const std::string &name) {
    for (const tinygltf::Node &node : model.nodes) {
        if (node.name == name) return &node;
    }
    return nullptr;
}

} // namespace ironquay::testing
