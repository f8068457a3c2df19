#include "common/leftover_temporaries.h"

#include "common/platform_paths.h"
#include "common/platform_sync.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace ironquay {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".iq-";
constexpr std::string_view kSuffix = ".tmp";

// What a temporary's name says of its writer.
struct Writer {
    std::optional<uint32_t> tag; // none in the names of earlier versions
    unsigned long pid = 0;
};

// The hex fields of name between kPrefix and kSuffix, split at '-'; none when any is empty or not hex.
std::optional<std::vector<uint64_t>> hex_fields(std::string_view name) {
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return std::nullopt;
    std::string_view rest = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    std::vector<uint64_t> fields;
    while (true) {
        const size_t dash = rest.find('-');
        const std::string_view field = rest.substr(0, dash);
        if (field.empty() || field.size() > 16) return std::nullopt;
        uint64_t value = 0;
        for (const char c : field) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(digit);
        }
        fields.push_back(value);
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    return fields;
}

std::optional<Writer> writer_of(std::string_view name) {
    const std::optional<std::vector<uint64_t>> fields = hex_fields(name);
    if (!fields) return std::nullopt;
    // The tag is written as exactly eight digits.
    if (fields->size() == 4 && name.substr(kPrefix.size() + 8, 1) == "-")
        return Writer{static_cast<uint32_t>((*fields)[0]), static_cast<unsigned long>((*fields)[1])};
    if (fields->size() == 3) return Writer{std::nullopt, static_cast<unsigned long>((*fields)[0])};
    return std::nullopt;
}

bool abandoned(const fs::directory_entry &entry, const Writer &writer, uint32_t own_tag, unsigned long own_pid) {
    std::error_code ec;
    if (writer.tag == own_tag && writer.pid != own_pid && process_is_gone(writer.pid)) return true;
    const fs::file_time_type changed = entry.last_write_time(ec);
    return !ec && changed < fs::file_time_type::clock::now() - kAbandonedAfter;
}

// Looked up once: neither the host's name nor the namespace changes under a running process.
uint32_t own_tag() {
    static const uint32_t tag = process_space_tag();
    return tag;
}

} // namespace

std::string temporary_name(uint64_t sequence) {
    const uint32_t tag = own_tag();
    const uint64_t ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[96];
    std::snprintf(name, sizeof(name), ".iq-%08lx-%lx-%llx-%llx.tmp", static_cast<unsigned long>(tag),
                  current_process_id(), static_cast<unsigned long long>(sequence),
                  static_cast<unsigned long long>(ticks & 0xFFFFFF));
    return name;
}

void remove_leftover_temporaries(const std::string &folder) {
    const unsigned long own_pid = current_process_id();
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(native_path(folder)), ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<Writer> writer = writer_of(it->path().filename().u8string());
        if (!writer) continue;
        std::error_code status_ec;
        // Only a plain file: never a folder, nor what a link leads to.
        if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
        if (!abandoned(*it, *writer, own_tag(), own_pid)) continue;
        std::error_code remove_ec;
        fs::remove(it->path(), remove_ec);
    }
}

} // namespace ironquay
