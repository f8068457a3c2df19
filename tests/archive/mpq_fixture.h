#pragma once
// Shared pieces of the archive tests: conversions between engine and plain values, files on disk, and
// expected messages.
#include "archive/mpq_manager.h"
#include "support/engine_values.h"
#include "writers/mpq_maker.h"
#include "support/writer_names.h"

#include <host/host.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ironquay::testing::mpq {

namespace fs = std::filesystem;

inline std::vector<std::string> names_of(const godot::PackedStringArray &names) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < names.size(); ++i) out.push_back(utf8(names[i]));
    return out;
}

inline std::string text_of(const godot::PackedByteArray &bytes) {
    if (bytes.size() == 0) return std::string();
    return std::string(reinterpret_cast<const char *>(bytes.ptr()), static_cast<size_t>(bytes.size()));
}

// The contents of a file on disk; "<missing>" when it cannot be opened.
inline std::string disk_text(const std::string &path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_disk_text(const std::string &path, const std::string &text) {
    fs::create_directories(fs::u8path(path).parent_path());
    std::ofstream(fs::u8path(path), std::ios::binary) << text;
}

inline godot::host::Message printed(const std::string &text) { return {"print", text}; }
inline godot::host::Message warned(const std::string &text) { return {"warning", text}; }
inline godot::host::Message errored(const std::string &text) { return {"error", text}; }

inline godot::Ref<godot::MPQManager> new_manager() {
    godot::Ref<godot::MPQManager> manager;
    manager.instantiate();
    return manager;
}

// Writes an archive and fails the test at once when that does not work.
inline void make_archive(const std::string &path, const std::vector<MpqFile> &files, int format_version = 1) {
    std::string why;
    ASSERT_TRUE(write_mpq(path, files, format_version, &why)) << why;
}

} // namespace ironquay::testing::mpq

namespace godot::host {
inline void PrintTo(const Message &m, std::ostream *os) { *os << m.channel << ": " << m.text; }
} // namespace godot::host
