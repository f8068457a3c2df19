#pragma once
// Small adapters the tests share: byte vectors as spans and packed arrays, engine strings as UTF-8,
// dictionary fields and keys, and scratch folders.
#include "common/byte_reader.h"
#include "common/diagnostics.h"
#include "common/engine.h"

#include <host/host.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace ironquay::testing {

using Bytes = std::vector<uint8_t>;

inline ByteSpan span(const Bytes &bytes) { return ByteSpan(bytes.data(), bytes.size()); }

inline godot::PackedByteArray packed(const Bytes &bytes) {
    godot::PackedByteArray out;
    out.resize(static_cast<int64_t>(bytes.size()));
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), out.ptrw());
    return out;
}

inline Bytes bytes_of(const godot::PackedByteArray &packed_bytes) {
    const uint8_t *p = packed_bytes.ptr();
    return p ? Bytes(p, p + packed_bytes.size()) : Bytes();
}

inline std::string utf8(const godot::String &s) { return std::string(s.utf8().get_data()); }
inline godot::String gstr(const std::string &s) { return godot::String::utf8(s.data(), int64_t(s.size())); }

inline godot::Variant field(const godot::Dictionary &d, const char *key) { return d.get(key, godot::Variant()); }

inline std::vector<std::string> keys_of(const godot::Dictionary &d) {
    std::vector<std::string> out;
    const godot::Array keys = d.keys();
    for (int64_t i = 0; i < keys.size(); ++i) out.push_back(utf8(godot::String(keys[i])));
    return out;
}

// A routine's returned messages as the host's log records emitted ones, so tests compare both alike.
inline std::vector<godot::host::Message> log_of(const Messages &messages) {
    std::vector<godot::host::Message> out;
    for (const Message &m : messages) {
        const char *channel = m.channel == Channel::print     ? "print"
                              : m.channel == Channel::warning ? "warning"
                                                              : "error";
        out.push_back({channel, m.text});
    }
    return out;
}

// A folder of its own under the test process's scratch folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("scratch_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // UTF-8, as the library takes paths.
    std::string str() const { return path_.u8string(); }
    std::string operator/(const std::string &name) const { return (path_ / std::filesystem::u8path(name)).u8string(); }

private:
    std::filesystem::path path_;
};

} // namespace ironquay::testing
