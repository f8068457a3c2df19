#pragma once
// Small helpers shared by the WMO tests: spans over fixture bytes, key lists, temporary folders.
#include "support/engine_values.h"
#include "common/byte_reader.h"
#include "common/engine.h"
#include "writers/wmo_builder.h"
#include "support/writer_names.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace ironquay::testing {


inline std::string text(const godot::String &s) { return std::string(s.utf8().get_data()); }

// Copy-initialisation picks the Variant's own conversion; T(v) would be ambiguous for arrays.
template <typename T>
T as(const godot::Variant &v) {
    T value = v;
    return value;
}

inline godot::Variant at(const godot::Dictionary &d, const char *key) { return d.get(key, godot::Variant()); }

inline godot::Dictionary dict_item(const godot::Dictionary &d, const char *key, int64_t i) {
    const godot::Array a = at(d, key);
    return a[i];
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("iq_wmo_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

} // namespace ironquay::testing
