#include "archive/mpq_manager.h"

#include <StormLib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>

namespace ironquay {

namespace fs = std::filesystem;

namespace {

// The client's archives relative to its data folder, lowest priority first. Priorities 8 and 9 are
// unused so that every locale archive outranks every general one.
struct ClientCandidate {
    const char *name;
    int32_t priority;
};

constexpr ClientCandidate kGeneralCandidates[] = {
    {"common.mpq", 1}, {"common-2.mpq", 2}, {"expansion.mpq", 3}, {"lichking.mpq", 4},
    {"patch.mpq", 5},  {"patch-2.mpq", 6},  {"patch-3.mpq", 7},
};

// Locale archives live in a folder named after the locale: <L>/<prefix><L><suffix>.
struct LocaleCandidate {
    const char *prefix;
    const char *suffix;
    int32_t priority;
};

constexpr LocaleCandidate kLocaleCandidates[] = {
    {"locale-", ".mpq", 10},   {"speech-", ".mpq", 11},  {"expansion-locale-", ".mpq", 12},
    {"lichking-locale-", ".mpq", 13}, {"patch-", ".mpq", 14}, {"patch-", "-2.mpq", 15},
    {"patch-", "-3.mpq", 16},
};

// Files this size or larger cannot be held by a packed array sized with a signed 32-bit count.
constexpr uint64_t kMaxReadableSize = 0x80000000ull;

std::string utf8_of(const godot::String &text) {
    const godot::CharString bytes = text.utf8();
    return std::string(bytes.get_data(), static_cast<size_t>(bytes.length()));
}

godot::String string_of(const std::string &utf8) {
    return godot::String::utf8(utf8.data(), static_cast<int64_t>(utf8.size()));
}

// The stored name a search yielded; StormLib terminates it, the bound is only a guard.
std::string found_name(const SFILE_FIND_DATA &data) {
    return std::string(data.cFileName, strnlen(data.cFileName, sizeof(data.cFileName)));
}

enum class PathState { absent, present, unknown };

PathState probe_path(const std::string &utf8_path) {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::u8path(utf8_path), ec);
    if (status.type() == fs::file_type::not_found) return PathState::absent;
    if (ec) return PathState::unknown;
    return PathState::present;
}

// Creates the directory that is to hold path, with every missing level. A path without a directory
// part lives in the working directory, which needs nothing.
bool make_parent_dirs(const std::string &utf8_path) {
    const fs::path parent = fs::u8path(utf8_path).parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return false;
    return fs::is_directory(parent, ec);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A stored name may land only beneath the output folder: not rooted, no drive, no ".." level.
bool stays_inside(const std::string &name) {
    if (name.empty() || is_separator(name[0])) return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
        start = end + 1;
    }
    return true;
}

// output_dir, one separator unless it already ends in one, then the stored name with each of its
// separators turned into a directory level of the host.
std::string output_path_for(const std::string &output_dir, const std::string &stored_name) {
    std::string path = output_dir;
    if (!path.empty() && !is_separator(path.back())) path += '/';
    for (char c : stored_name) path += (c == '\\') ? '/' : c;
    return path;
}

// StormLib treats '/' and '\' alike only in format-3/4 archives; the client's own archives store
// backslashes, so a name with forward slashes is tried once more with backslashes.
std::vector<std::string> lookup_forms(const std::string &name) {
    std::vector<std::string> forms{name};
    if (name.find('/') != std::string::npos) {
        std::string backslashed = name;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        forms.push_back(std::move(backslashed));
    }
    return forms;
}

struct ArchiveHit {
    HANDLE archive = nullptr;
    std::string name; // the form of the name that opened there
};

bool find_archive(const std::vector<ArchiveEntry> &archives, const std::string &name, ArchiveHit &hit) {
    const std::vector<std::string> forms = lookup_forms(name);
    for (auto entry = archives.rbegin(); entry != archives.rend(); ++entry) {
        for (const std::string &form : forms) {
            HANDLE file = nullptr;
            if (SFileOpenFileEx(entry->handle, form.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
                SFileCloseFile(file);
                hit.archive = entry->handle;
                hit.name = form;
                return true;
            }
        }
    }
    return false;
}

enum class ReadStatus { ok, nothing, failed };

// Reads the whole file into out with one library call into the array's own storage.
ReadStatus read_archived_file(HANDLE archive, const std::string &name, godot::PackedByteArray &out) {
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) return ReadStatus::nothing;
    const DWORD size = SFileGetFileSize(file, nullptr);
    if (size == 0 || size == SFILE_INVALID_SIZE) {
        SFileCloseFile(file);
        return ReadStatus::nothing;
    }
    if (static_cast<uint64_t>(size) >= kMaxReadableSize || out.resize(static_cast<int64_t>(size)) != godot::OK) {
        SFileCloseFile(file);
        return ReadStatus::failed;
    }
    DWORD read = 0;
    const bool ok = SFileReadFile(file, out.ptrw(), size, &read, nullptr);
    SFileCloseFile(file);
    return (ok && read == size) ? ReadStatus::ok : ReadStatus::failed;
}

// Calls visit(const std::string &stored_name) for each match of mask in the archive, in search order.
template <typename Visitor>
void search_archive(HANDLE archive, const std::string &mask, Visitor &&visit) {
    SFILE_FIND_DATA data;
    std::memset(&data, 0, sizeof(data));
    HANDLE search = SFileFindFirstFile(archive, mask.c_str(), &data, nullptr);
    if (search == nullptr) return;
    do {
        visit(found_name(data));
    } while (SFileFindNextFile(search, &data));
    SFileFindClose(search);
}

} // namespace

} // namespace ironquay

namespace godot {

using ironquay::ArchiveEntry;

MPQManager::~MPQManager() { close(); }

int32_t MPQManager::open_client(const String &base_path, const String &locale) {
    close();
    const String data_dir = base_path + String("/Data/");
    int32_t count = 0;
    auto consider = [&](const String &path, int32_t priority) {
        if (ironquay::probe_path(ironquay::utf8_of(path)) == ironquay::PathState::absent) return;
        // A candidate the file system cannot vouch for either way goes to open_archive, whose warning
        // then says why it is missing from the set.
        if (open_archive(path, priority)) ++count;
    };
    for (const auto &candidate : ironquay::kGeneralCandidates)
        consider(data_dir + String(candidate.name), candidate.priority);
    for (const auto &candidate : ironquay::kLocaleCandidates)
        consider(data_dir + locale + "/" + candidate.prefix + locale + candidate.suffix, candidate.priority);

    if (count > 0)
        UtilityFunctions::print("MPQManager: opened ", static_cast<int64_t>(count), " archives from ", base_path);
    else
        UtilityFunctions::push_error("MPQManager: no archives found in ", base_path);
    return count;
}

bool MPQManager::open_archive(const String &path, int32_t priority) {
    const std::string utf8_path = ironquay::utf8_of(path);
    HANDLE handle = nullptr;
    if (!SFileOpenArchive(utf8_path.c_str(), 0, MPQ_OPEN_READ_ONLY, &handle)) {
        const int64_t code = static_cast<int64_t>(GetLastError());
        UtilityFunctions::push_warning("MPQManager: failed to open ", path, " (error ", code, ")");
        return false;
    }
    ArchiveEntry entry;
    entry.handle = handle;
    entry.path = path;
    entry.priority = priority;
    const auto at = std::lower_bound(archives.begin(), archives.end(), priority,
                                     [](const ArchiveEntry &e, int32_t p) { return e.priority < p; });
    archives.insert(at, entry);
    return true;
}

void MPQManager::close() {
    for (ArchiveEntry &entry : archives) {
        if (entry.handle != nullptr) {
            SFileCloseArchive(entry.handle);
            entry.handle = nullptr;
        }
    }
    archives.clear();
}

bool MPQManager::has_file(const String &internal_path) const {
    ironquay::ArchiveHit hit;
    return ironquay::find_archive(archives, ironquay::utf8_of(internal_path), hit);
}

PackedByteArray MPQManager::read_file(const String &internal_path) const {
    ironquay::ArchiveHit hit;
    if (!ironquay::find_archive(archives, ironquay::utf8_of(internal_path), hit)) {
        UtilityFunctions::push_error("MPQManager: file not found: ", internal_path);
        return PackedByteArray();
    }
    PackedByteArray bytes;
    switch (ironquay::read_archived_file(hit.archive, hit.name, bytes)) {
    case ironquay::ReadStatus::ok:
        return bytes;
    case ironquay::ReadStatus::nothing:
        return PackedByteArray();
    case ironquay::ReadStatus::failed:
        break;
    }
    UtilityFunctions::push_error("MPQManager: read error on ", internal_path);
    return PackedByteArray();
}

bool MPQManager::extract_file(const String &internal_path, const String &output_path) const {
    ironquay::ArchiveHit hit;
    if (!ironquay::find_archive(archives, ironquay::utf8_of(internal_path), hit)) {
        UtilityFunctions::push_error("MPQManager: file not found: ", internal_path);
        return false;
    }
    const std::string target = ironquay::utf8_of(output_path);
    if (!ironquay::make_parent_dirs(target)) return false;
    return SFileExtractFile(hit.archive, hit.name.c_str(), target.c_str(), SFILE_OPEN_FROM_MPQ);
}

int32_t MPQManager::extract_files(const String &filter, const String &output_dir) const {
    return extract_files_observed(filter, output_dir, nullptr);
}

int32_t MPQManager::extract_files_observed(const String &filter, const String &output_dir,
                                           const std::function<void(int64_t handled)> &on_file) const {
    if (archives.empty()) return 0;
    const std::string mask = ironquay::utf8_of(filter);
    const std::string dir = ironquay::utf8_of(output_dir);
    std::unordered_set<std::string> seen;
    int32_t count = 0;
    for (auto entry = archives.rbegin(); entry != archives.rend(); ++entry) {
        ironquay::search_archive(entry->handle, mask, [&](const std::string &name) {
            if (!seen.insert(name).second) return;
            // A rooted name or a ".." level would write outside output_dir.
            bool written = false;
            if (ironquay::stays_inside(name)) {
                const std::string target = ironquay::output_path_for(dir, name);
                written = ironquay::make_parent_dirs(target) &&
                          SFileExtractFile(entry->handle, name.c_str(), target.c_str(), SFILE_OPEN_FROM_MPQ);
            }
            if (written)
                ++count;
            else
                UtilityFunctions::push_warning("MPQManager: failed to extract ", ironquay::string_of(name));
            if (on_file) on_file(static_cast<int64_t>(seen.size()));
        });
    }
    UtilityFunctions::print("MPQManager: extracted ", static_cast<int64_t>(count),
                            String::utf8(" files \xE2\x86\x92 "), output_dir);
    return count;
}

PackedStringArray MPQManager::list_files(const String &filter) const {
    PackedStringArray names;
    if (archives.empty()) return names;
    const std::string mask = filter.is_empty() ? std::string("*") : ironquay::utf8_of(filter);
    std::unordered_set<std::string> seen;
    for (auto entry = archives.rbegin(); entry != archives.rend(); ++entry) {
        ironquay::search_archive(entry->handle, mask, [&](const std::string &name) {
            if (seen.insert(name).second) names.push_back(ironquay::string_of(name));
        });
    }
    return names;
}

int32_t MPQManager::get_archive_count() const { return static_cast<int32_t>(archives.size()); }

Array MPQManager::get_archive_info() const {
    Array info;
    for (auto entry = archives.rbegin(); entry != archives.rend(); ++entry) {
        DWORD file_count = 0;
        SFileGetFileInfo(entry->handle, SFileMpqNumberOfFiles, &file_count, sizeof(file_count), nullptr);
        Dictionary archive;
        archive["path"] = entry->path;
        archive["priority"] = static_cast<int64_t>(entry->priority);
        archive["file_count"] = static_cast<int64_t>(file_count);
        info.push_back(archive);
    }
    return info;
}

void MPQManager::_bind_methods() {
    ClassDB::bind_method(D_METHOD("open_client", "base_path", "locale"), &MPQManager::open_client);
    ClassDB::bind_method(D_METHOD("open_archive", "path", "priority"), &MPQManager::open_archive);
    ClassDB::bind_method(D_METHOD("close"), &MPQManager::close);
    ClassDB::bind_method(D_METHOD("has_file", "internal_path"), &MPQManager::has_file);
    ClassDB::bind_method(D_METHOD("read_file", "internal_path"), &MPQManager::read_file);
    ClassDB::bind_method(D_METHOD("extract_file", "internal_path", "output_path"), &MPQManager::extract_file);
    ClassDB::bind_method(D_METHOD("extract_files", "filter", "output_dir"), &MPQManager::extract_files);
    ClassDB::bind_method(D_METHOD("list_files", "filter"), &MPQManager::list_files, DEFVAL(String("*")));
    ClassDB::bind_method(D_METHOD("get_archive_count"), &MPQManager::get_archive_count);
    ClassDB::bind_method(D_METHOD("get_archive_info"), &MPQManager::get_archive_info);
}

} // namespace godot
