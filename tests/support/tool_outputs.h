#pragma once
// Running the ironquay tool from a test and reading back what it wrote: its exit code and output, and
// glTF files through tinygltf (PNG files: support/png_reading.h).
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
inline std::string arg(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

// Runs a command line with its output and errors caught in files under scratch.
inline Outcome run(const std::string &command_line, const std::filesystem::path &scratch) {
    static int serial = 0;
    const std::string stem = "run" + std::to_string(serial++);
    const std::filesystem::path out = scratch / (stem + ".out"), err = scratch / (stem + ".err");
    const int status = std::system((command_line + " >" + arg(out) + " 2>" + arg(err) + " </dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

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
