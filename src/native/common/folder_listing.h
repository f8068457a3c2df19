#pragma once
// Folders whose entries are found whatever their ASCII letter case. The client's names ignore letter case
// (a tile names "Tileset\Foo\Grass.blp", an archive stores "TILESET\FOO\GRASS.BLP"), so on a case-sensitive
// file system a name is taken under its exact spelling when that is there, else under the first spelling in
// byte order that differs from it only in the case of A to Z. Other letters are not folded, as the archives'
// lookup folds none. Paths are UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ironquay {

enum class PathState { absent, present, unknown };

// Whether anything (a file, a folder, ...) exists at the UTF-8 path; unknown when the file system cannot
// tell (a denied access, a link loop).
PathState probe_path(const std::string &utf8_path);

// Whether a and b differ at most in the case of the letters A to Z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

enum class EntryKind { folder, file }; // a file: anything that is not a folder (links followed)

// The entries of one folder, listed once.
class FolderListing {
public:
    FolderListing() = default;
    // The entries of the folder at path; a folder that is absent or cannot be listed has none.
    static FolderListing of(const std::string &path);

    // The name of the entry of that kind that is name, else the first in byte order whose name equals it
    // ignoring ASCII case; empty when there is none. A view into the listing.
    std::string_view find(std::string_view name, EntryKind kind) const;
    // Every entry of that kind whose name equals name ignoring ASCII case, in the order find prefers them.
    std::vector<std::string_view> matches(std::string_view name, EntryKind kind) const;

private:
    // One allocation for all the names and one for the entries: a folder may hold tens of thousands.
    struct Entry {
        uint64_t key_hash; // of the name with A to Z made small
        uint32_t offset;   // of the name in names_
        uint32_t size;
        EntryKind kind;
    };
    std::string_view name_of(const Entry &entry) const { return std::string_view(names_).substr(entry.offset, entry.size); }

    std::string names_;
    std::vector<Entry> entries_; // by key_hash
};

// Finds files beneath one folder, every level of a relative name (levels between '/' or '\') taken as
// FolderListing::find takes it. Where a level has several spellings on disk (the half-trees an extraction
// that kept the archives' spellings left), the file is sought in each, in that order. Each folder is listed
// the first time a lookup needs it, and never again in the life of the finder: make one per task (one
// bake), for one thread.
class CaselessFinder {
public:
    explicit CaselessFinder(std::string root) : root_(std::move(root)) {}

    // The path of the file that relative_name names beneath the root (the root as given, then '/' between
    // levels as found on disk); empty when no file matches. Empty and "." levels name the folder they are in.
    std::string find_file(std::string_view relative_name);

private:
    const FolderListing &listing(const std::string &path);
    std::string find_below(const std::string &folder, std::string_view rest);

    std::string root_;
    std::unordered_map<std::string, FolderListing> listings_; // by the folder's path as found
};

// folder, then '/' unless folder is empty or already ends in '/' or '\', then name.
std::string join_path(const std::string &folder, std::string_view name);

} // namespace ironquay
