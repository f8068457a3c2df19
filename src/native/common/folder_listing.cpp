#include "common/folder_listing.h"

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

const FolderListing &CaselessFinder::listing(const std::string &path) {
    auto known = listings_.find(path);
    if (known == listings_.end()) known = listings_.emplace(path, FolderListing::of(path)).first;
    return known->second;
}

std::string CaselessFinder::find_file(std::string_view relative_name) {
    std::string path = root_;
    size_t start = 0;
    while (start <= relative_name.size()) {
        size_t end = start;
        while (end < relative_name.size() && !is_separator(relative_name[end])) ++end;
        const std::string level(relative_name.substr(start, end - start));
        const bool last = end == relative_name.size();
        if (level.empty() || level == ".") {
            if (last) return {}; // a name ending in a separator names a folder
        } else {
            const std::string *found = listing(path).find(level, last ? EntryKind::file : EntryKind::folder);
            if (found == nullptr) return {};
            path = join_path(path, *found);
        }
        start = end + 1;
    }
    return path;
}

} // namespace ironquay
