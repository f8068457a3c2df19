/*
 * Finds entries on disk whatever their ASCII letter case. A folder's names are read through
 * list_folder into one string, with an array of entries sorted by a case-folded hash, so a lookup
 * is a binary search followed by a true comparison of names. CaselessFinder takes a relative name
 * apart level by level, going back to try the next spelling when one leads nowhere. Its listings
 * stay in a map, and the name views handed around during a search point into them.
 */
#include "common/folder_listing.h"

#include "common/platform_paths.h"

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
    // A missing path can set ec as well, so the type is tested first; in the other order an absent
    // path would come out as unknown.
    if (status.type() == fs::file_type::not_found) return PathState::absent;
    if (ec) return PathState::unknown;
    return PathState::present;
}

std::string join_path(const std::string &folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && !is_separator(path.back())) path += '/';
    path += name;
    return path;
}

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the name with ASCII letters made small.
uint64_t caseless_hash(std::string_view name) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211ull;
    return hash;
}

} // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

FolderListing FolderListing::of(const std::string &path) {
    FolderListing listing;
    list_folder(path, [&listing](std::string_view name, bool is_folder) {
        // The offset is the length of names_ before this name is appended: after "a.blp", the next
        // entry starts at 5. Offsets stay right when names_ reallocates as it grows, where views
        // would dangle.
        listing.entries_.push_back({caseless_hash(name), static_cast<uint32_t>(listing.names_.size()),
                                    static_cast<uint32_t>(name.size()), is_folder ? EntryKind::folder : EntryKind::file});
        listing.names_ += name;
    });
    std::sort(listing.entries_.begin(), listing.entries_.end(),
              [](const Entry &a, const Entry &b) { return a.key_hash < b.key_hash; });
    return listing;
}

std::vector<std::string_view> FolderListing::matches(std::string_view name, EntryKind kind) const {
    std::vector<std::string_view> names;
    const uint64_t hash = caseless_hash(name);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), hash,
                               [](const Entry &entry, uint64_t h) { return entry.key_hash < h; });
    for (; at != entries_.end() && at->key_hash == hash; ++at) {
        const std::string_view candidate = name_of(*at);
        // Different names can share a hash, so the names themselves are compared too.
        if (at->kind == kind && equal_ignoring_ascii_case(candidate, name)) names.push_back(candidate);
    }
    // The exact name first, then byte order.
    std::sort(names.begin(), names.end(), [name](std::string_view a, std::string_view b) {
        // Looking for "Foo" among "foo", "FOO" and "Foo" gives "Foo", "FOO", "foo".
        if ((a == name) != (b == name)) return a == name;
        return a < b;
    });
    return names;
}

std::string_view FolderListing::find(std::string_view name, EntryKind kind) const {
    const std::vector<std::string_view> found = matches(name, kind);
    return found.empty() ? std::string_view() : found.front();
}

const FolderListing &CaselessFinder::listing(const std::string &path) {
    auto known = listings_.find(path);
    // References to an unordered_map's elements survive later insertions, which find_below relies
    // on: it holds views into one listing while its recursion adds others. A folder that cannot be
    // listed is kept too, as an empty listing.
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
        const std::string_view found = listing(folder).find(level, EntryKind::file);
        return found.empty() ? std::string() : join_path(folder, found);
    }
    const std::string_view after = rest.substr(end + 1);
    // "a//b" and "a/./b" therefore both lead to a/b. A ".." level matches nothing, since
    // list_folder leaves that entry out.
    if (level.empty() || level == ".") return find_below(folder, after);
    // With folders "Foo" and "foo" on disk, "Foo/x.blp" is sought in "Foo" first; if it is not
    // there, the loop goes on to "foo".
    for (const std::string_view spelling : listing(folder).matches(level, EntryKind::folder)) {
        std::string found = find_below(join_path(folder, spelling), after);
        if (!found.empty()) return found;
    }
    return {};
}

} // namespace ironquay
