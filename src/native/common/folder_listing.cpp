#include "common/folder_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ironquay {

namespace fs = std::filesystem;

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
} // namespace

PathState probe_path(const std::string &utf8_path) {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::u8path(utf8_path), ec);
    if (status.type() == fs::file_type::not_found) return PathState::absent;
    if (ec) return PathState::unknown;
    return PathState::present;
}

std::string caseless_key(std::string_view name) {
    std::string key(name);
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

std::string join_path(const std::string &folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && !is_separator(path.back())) path += '/';
    path += name;
    return path;
}

FolderListing FolderListing::of(const std::string &path) {
    FolderListing listing;
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(path), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const EntryKind kind = it->is_directory(type_ec) ? EntryKind::folder : EntryKind::file;
        std::string name = it->path().filename().u8string();
        std::string key = caseless_key(name);
        listing.entries_[std::move(key)].push_back({std::move(name), kind});
    }
    return listing;
}

const std::string *FolderListing::find(const std::string &name, EntryKind kind) const {
    const auto group = entries_.find(caseless_key(name));
    if (group == entries_.end()) return nullptr;
    const std::string *first = nullptr;
    for (const Entry &entry : group->second) {
        if (entry.kind != kind) continue;
        if (entry.name == name) return &entry.name;
        if (first == nullptr || entry.name < *first) first = &entry.name;
    }
    return first;
}

std::vector<std::string> FolderListing::matches(const std::string &name, EntryKind kind) const {
    std::vector<std::string> names;
    const auto group = entries_.find(caseless_key(name));
    if (group == entries_.end()) return names;
    for (const Entry &entry : group->second) {
        if (entry.kind == kind) names.push_back(entry.name);
    }
    // The exact name first, then byte order.
    std::sort(names.begin(), names.end(), [&name](const std::string &a, const std::string &b) {
        if ((a == name) != (b == name)) return a == name;
        return a < b;
    });
    return names;
}

const FolderListing &CaselessFinder::listing(const std::string &path) {
    auto known = listings_.find(path);
    if (known == listings_.end()) known = listings_.emplace(path, FolderListing::of(path)).first;
    return known->second;
}

std::string CaselessFinder::find_file(std::string_view relative_name) { return find_below(root_, relative_name); }

std::string CaselessFinder::find_below(const std::string &folder, std::string_view rest) {
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string level(rest.substr(0, end));
    if (end == rest.size()) {
        // A name ending in a separator names a folder, not a file.
        if (level.empty() || level == ".") return {};
        const std::string *found = listing(folder).find(level, EntryKind::file);
        return found != nullptr ? join_path(folder, *found) : std::string();
    }
    const std::string_view after = rest.substr(end + 1);
    if (level.empty() || level == ".") return find_below(folder, after);
    for (const std::string &spelling : listing(folder).matches(level, EntryKind::folder)) {
        std::string found = find_below(join_path(folder, spelling), after);
        if (!found.empty()) return found;
    }
    return {};
}

} // namespace ironquay
