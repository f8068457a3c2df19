#pragma once
// Fixture bytes as the engine arrays the benchmarked calls take, and the real files of the shared data
// folder for the benchmarks that also run on them.
#include "common/engine.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline godot::PackedByteArray packed(const std::vector<uint8_t> &bytes) {
    godot::PackedByteArray out;
    out.resize(int64_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), out.ptrw());
    return out;
}

struct RealFile {
    std::string name; // the file name, without its folder
    std::vector<uint8_t> bytes;
};

// <real data>/<folder>: the shared real files, wherever IRONQUAY_REAL_DATA names them at run time.
inline std::filesystem::path real_data_folder(const std::string &folder) {
    const char *override_dir = std::getenv("IRONQUAY_REAL_DATA");
    return std::filesystem::path(override_dir ? override_dir : IRONQUAY_REAL_DATA) / folder;
}

// The files ending in extension of <real data>/<folder>, sorted by name; none, with one printed line,
// when the folder is not there.
inline std::vector<RealFile> real_files(const std::string &folder, const std::string &extension) {
    namespace fs = std::filesystem;
    const fs::path dir = real_data_folder(folder);
    std::vector<RealFile> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::printf("no real data at %s: benchmarking the generated inputs only\n", dir.string().c_str());
        return files;
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != extension) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().filename().string(),
                         std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    std::sort(files.begin(), files.end(), [](const RealFile &a, const RealFile &b) { return a.name < b.name; });
    return files;
}
