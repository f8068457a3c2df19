/*
 * Splits a stored name after its last separator, resolves the folder part recursively through
 * folder(), then matches the file part against that folder's listing. Resolved folders stay cached
 * in folders_, and the constructor's entry under the empty key ends the recursion.
 */
#include "archive/extraction_tree.h"

#include "common/path_rules.h"

namespace ironquay {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
} // namespace

ExtractionTree::ExtractionTree(std::string output_dir) {
    // Listed first, because the next line moves output_dir away.
    FolderListing listing = FolderListing::of(output_dir);
    folders_.emplace(std::string(), Folder{std::move(output_dir), std::move(listing)});
}

const ExtractionTree::Folder &ExtractionTree::folder(const std::string &key, std::string_view relative) {
    if (const auto known = folders_.find(key); known != folders_.end()) return known->second;
    // Not met yet: its parent is (the output folder always is), so take the parent's listing of it.
    size_t cut = relative.size() - 1; // relative ends in its separator
    while (cut > 0 && !is_separator(relative[cut - 1])) --cut;
    // For "World\Maps\" (11 characters) cut stops at 6, so level is the 4 characters "Maps".
    const std::string level(relative.substr(cut, relative.size() - 1 - cut));
    // cut was measured in relative, so key must match it character for character in length and
    // separator positions.
    const Folder &parent = folder(key.substr(0, cut), relative.substr(0, cut));
    const std::string_view found = parent.listing.find(level, EntryKind::folder);
    std::string path = join_path(parent.path, found.empty() ? std::string_view(level) : found);
    // A folder not on disk gets an empty listing, so levels below it keep their stored spelling.
    FolderListing listing = found.empty() ? FolderListing() : FolderListing::of(path);
    // References to unordered_map elements survive rehashing, so those already returned stay
    // valid.
    return folders_.emplace(key, Folder{std::move(path), std::move(listing)}).first->second;
}

std::string ExtractionTree::output_path(std::string_view stored_name) {
    size_t file_start = stored_name.size();
    while (file_start > 0 && !is_separator(stored_name[file_start - 1])) --file_start;
    const std::string_view relative = stored_name.substr(0, file_start);
    const Folder &into = folder(archive_lookup_key(relative), relative);
    const std::string file(stored_name.substr(file_start));
    const std::string_view found = into.listing.find(file, EntryKind::file);
    return join_path(into.path, found.empty() ? std::string_view(file) : found);
}

} // namespace ironquay
