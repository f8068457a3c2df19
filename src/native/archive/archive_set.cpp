#include "archive/archive_set.h"

#include "archive/archive_header.h"
#include "archive/client_folders.h"
#include "archive/client_locale.h"
#include "archive/extraction_tree.h"
#include "archive/handle_pool.h"

#include "common/atomic_file.h"
#include "common/path_rules.h"

#include <StormLib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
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

// The stored name a search yielded; StormLib terminates it, the bound is only a guard.
std::string found_name(const SFILE_FIND_DATA &data) {
    return std::string(data.cFileName, strnlen(data.cFileName, sizeof(data.cFileName)));
}

// Archives are read with format-1 tables, whose name hash tells '/' from '\'; the client's own archives
// store backslashes, so a name with forward slashes is tried once more with backslashes.
std::vector<std::string> lookup_forms(const std::string &name) {
    std::vector<std::string> forms{name};
    if (name.find('/') != std::string::npos) {
        std::string backslashed = name;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        forms.push_back(std::move(backslashed));
    }
    return forms;
}

// Where find_archive found a name: a handle of that archive, lent to this thread, the form of the name
// that opened there, and the locale of the entry it opened (0, the neutral one, unless the archive holds
// the name only under locales).
struct ArchiveHit {
    HandleLease lease;
    std::string name;
    uint16_t locale = 0;
};

// StormLib opens a name under its process-wide locale, taking the neutral entry when that locale has
// none. A call that needs another locale therefore runs alone in the library and puts the neutral one
// back before anyone else calls in.
class LocaleScope {
public:
    explicit LocaleScope(uint16_t locale) {
        if (locale == 0) {
            shared_ = LibraryCall(library_lock());
        } else {
            alone_ = std::unique_lock<WriterFirstMutex>(library_lock());
            previous_ = SFileGetLocale(); // SFileSetLocale answers the new locale, not the one it replaces
            SFileSetLocale(locale);
        }
    }
    ~LocaleScope() {
        if (alone_.owns_lock()) SFileSetLocale(previous_);
    }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

private:
    LibraryCall shared_;
    std::unique_lock<WriterFirstMutex> alone_;
    LCID previous_ = 0;
};

bool opens_under(HANDLE archive, const std::string &name, uint16_t locale) {
    LocaleScope scope(locale);
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) return false;
    SFileCloseFile(file);
    return true;
}

// The locale whose entry of name a lookup takes when the archive has no neutral one: the client's
// locale when the archive holds the name under it, else the lowest locale id it holds the name under;
// 0 when it holds no entry of the name at all.
uint16_t stored_locale(HANDLE archive, const std::string &name, uint16_t client_locale) {
    LCID locales[32] = {};
    DWORD count = 32;
    {
        LibraryCall call(library_lock());
        if (SFileEnumLocales(archive, name.c_str(), locales, &count, SFILE_OPEN_FROM_MPQ) != ERROR_SUCCESS)
            return 0;
    }
    uint16_t lowest = 0;
    for (DWORD i = 0; i < std::min<DWORD>(count, 32); ++i) {
        const uint16_t locale = static_cast<uint16_t>(locales[i]);
        if (locale == 0) continue;
        if (locale == client_locale) return locale;
        if (lowest == 0 || locale < lowest) lowest = locale;
    }
    return lowest;
}

// The locale of the entry of name that a lookup takes in this archive: the neutral one, else a stored
// locale's; none when the archive holds no entry of name that opens.
std::optional<uint16_t> entry_locale(HANDLE archive, const std::string &name, uint16_t client_locale) {
    if (opens_under(archive, name, 0)) return 0;
    const uint16_t locale = stored_locale(archive, name, client_locale);
    if (locale != 0 && opens_under(archive, name, locale)) return locale;
    return std::nullopt;
}

std::optional<ArchiveHit> find_archive(const std::vector<ArchiveEntry> &archives, const std::string &name,
                                       uint16_t client_locale) {
    const std::vector<std::string> forms = lookup_forms(name);
    for (auto entry = archives.rbegin(); entry != archives.rend(); ++entry) {
        HandleLease lease(*entry->handles);
        for (const std::string &form : forms) {
            if (const std::optional<uint16_t> locale = entry_locale(lease.get(), form, client_locale))
                return ArchiveHit{std::move(lease), form, *locale};
        }
    }
    return std::nullopt;
}

enum class ReadStatus { ok, nothing, failed }; // nothing: no bytes to hand over, and no error to report

// Reads the whole file with one library call into the memory destination gives.
ReadStatus read_archived_file(HANDLE archive, const std::string &name, uint16_t locale,
                              const ReadDestination &destination) {
    LocaleScope scope(locale);
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) return ReadStatus::nothing;
    const DWORD size = SFileGetFileSize(file, nullptr);
    if (size == 0 || size == SFILE_INVALID_SIZE) {
        SFileCloseFile(file);
        return size == 0 ? ReadStatus::ok : ReadStatus::nothing;
    }
    // A size the stored bytes cannot hold is never asked of the destination.
    if (!open_file_is_backed(archive, file)) {
        SFileCloseFile(file);
        return ReadStatus::failed;
    }
    uint8_t *bytes = destination(static_cast<size_t>(size));
    if (bytes == nullptr) {
        SFileCloseFile(file);
        return ReadStatus::failed;
    }
    DWORD read = 0;
    const bool ok = SFileReadFile(file, bytes, size, &read, nullptr);
    SFileCloseFile(file);
    return (ok && read == size) ? ReadStatus::ok : ReadStatus::failed;
}

// Calls visit(stored_name) for each match of mask in the archive, in search order. The library lock is
// held for each library call only, not while visit runs.
template <typename Visitor>
void search_archive(HANDLE archive, const std::string &mask, Visitor &&visit) {
    SFILE_FIND_DATA data;
    std::memset(&data, 0, sizeof(data));
    HANDLE search = nullptr;
    {
        LibraryCall call(library_lock());
        search = SFileFindFirstFile(archive, mask.c_str(), &data, nullptr);
    }
    if (search == nullptr) return;
    bool more = true;
    while (more) {
        visit(found_name(data));
        LibraryCall call(library_lock());
        more = SFileFindNextFile(search, &data);
    }
    LibraryCall call(library_lock());
    SFileFindClose(search);
}

// Adds to names each stored name of the archive matching mask, in search order, that names lacks. The
// search runs under one hold of the library lock, let go every kNamesPerHold names so that a waiting
// open is not held off for the whole archive.
void add_archive_names(HANDLE archive, const std::string &mask, NameList &names) {
    constexpr size_t kNamesPerHold = 4096;
    SFILE_FIND_DATA data;
    std::memset(&data, 0, sizeof(data));
    LibraryCall call(library_lock());
    HANDLE search = SFileFindFirstFile(archive, mask.c_str(), &data, nullptr);
    if (search == nullptr) return;
    size_t held = 0;
    do {
        names.add(std::string_view(data.cFileName, strnlen(data.cFileName, sizeof(data.cFileName))));
        if (++held == kNamesPerHold) {
            call.unlock();
            call.lock();
            held = 0;
        }
    } while (SFileFindNextFile(search, &data));
    SFileFindClose(search);
}

// Writes the archived file name to output_path whole, or leaves output_path as it was and says why. Its
// stored bytes must hold the size it declares, as for reading. The file is copied a piece at a time, so a
// large one never sits whole in memory. With a batch, the file is put in place when the batch finishes.
bool extract_archived_file(HANDLE archive, const std::string &name, uint16_t locale, const std::string &output_path,
                           WriteBatch *batch, std::string &reason) {
    constexpr DWORD kPieceSize = 1u << 18; // a multiple of every sector size the client uses
    if (!make_parent_folders(output_path, reason)) return false;
    LocaleScope scope(locale);
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
        reason = "it does not open in its archive";
        return false;
    }
    const DWORD size = SFileGetFileSize(file, nullptr);
    if (size == SFILE_INVALID_SIZE || !open_file_is_backed(archive, file)) {
        SFileCloseFile(file);
        reason = "its stored bytes cannot hold its size";
        return false;
    }
    AtomicFile out(output_path, batch);
    std::vector<uint8_t> piece(std::min(size, kPieceSize));
    for (DWORD done = 0; done < size && out.ok();) {
        const DWORD want = std::min(size - done, kPieceSize);
        DWORD read = 0;
        if (!SFileReadFile(file, piece.data(), want, &read, nullptr) || read != want) {
            SFileCloseFile(file);
            reason = "its archived data cannot be read";
            return false;
        }
        out.write(piece.data(), want);
        done += want;
    }
    SFileCloseFile(file);
    if (out.commit()) return true;
    reason = out.reason();
    return false;
}

void add(Messages &messages, Channel channel, std::string text) { messages.push_back({channel, std::move(text)}); }

} // namespace

ArchiveSet::ArchiveSet() = default;

ArchiveSet::~ArchiveSet() { close(); }

int32_t ArchiveSet::open_client(const std::string &base_path, const std::string &locale, Messages &messages) {
    std::unique_lock<WriterFirstMutex> writing(structure_);
    close_locked();
    client_locale_ = locale_id_of(locale);
    ClientFolder data(ClientFolder(base_path).entry("Data"));
    ClientFolder locale_folder(data.entry(locale));
    int32_t count = 0;
    auto consider = [&](const std::string &path, int32_t priority) {
        if (probe_path(path) == PathState::absent) return;
        // A candidate the file system cannot vouch for either way goes to open_archive, whose warning
        // then says why it is missing from the set.
        if (open_archive_locked(path, priority, messages)) ++count;
    };
    for (const auto &candidate : kGeneralCandidates) consider(data.entry(candidate.name), candidate.priority);
    for (const auto &candidate : kLocaleCandidates)
        consider(locale_folder.entry(candidate.prefix + locale + candidate.suffix), candidate.priority);

    if (count > 0)
        add(messages, Channel::print, "MPQManager: opened " + std::to_string(count) + " archives from " + base_path);
    else
        add(messages, Channel::error, "MPQManager: no archives found in " + base_path);
    return count;
}

bool ArchiveSet::open_archive(const std::string &path, int32_t priority, Messages &messages) {
    std::unique_lock<WriterFirstMutex> writing(structure_);
    return open_archive_locked(path, priority, messages);
}

bool ArchiveSet::open_archive_locked(const std::string &path, int32_t priority, Messages &messages) {
    void *handle = nullptr;
    uint32_t error = 0;
    bool opened = false;
    {
        // Alone in the library, so that the error read after a failure is this open's.
        std::unique_lock<WriterFirstMutex> alone(library_lock());
        opened = open_library_archive(path, handle, error);
    }
    if (!opened) {
        add(messages, Channel::warning,
            "MPQManager: failed to open " + path + " (error " + std::to_string(error) + ")");
        return false;
    }
    ArchiveEntry entry;
    entry.handles = std::make_unique<HandlePool>(path, handle);
    entry.path = path;
    entry.priority = priority;
    const auto at = std::lower_bound(archives_.begin(), archives_.end(), priority,
                                     [](const ArchiveEntry &e, int32_t p) { return e.priority < p; });
    archives_.insert(at, std::move(entry));
    return true;
}

void ArchiveSet::close() {
    std::unique_lock<WriterFirstMutex> writing(structure_);
    close_locked();
}

// No call is in flight (structure_ is held exclusively), so every handle is back in its pool.
void ArchiveSet::close_locked() {
    archives_.clear();
    client_locale_ = 0;
}

bool ArchiveSet::has_file(const std::string &name) const {
    std::shared_lock<WriterFirstMutex> reading(structure_);
    return find_archive(archives_, name, client_locale_).has_value();
}

bool ArchiveSet::read_file(const std::string &name, const ReadDestination &destination, Messages &messages) const {
    std::shared_lock<WriterFirstMutex> reading(structure_);
    const std::optional<ArchiveHit> hit = find_archive(archives_, name, client_locale_);
    if (!hit) {
        add(messages, Channel::error, "MPQManager: file not found: " + name);
        return false;
    }
    switch (read_archived_file(hit->lease.get(), hit->name, hit->locale, destination)) {
    case ReadStatus::ok:
        return true;
    case ReadStatus::nothing:
        // The library cannot tell its size: nothing to read, and nothing to say about it.
        return false;
    case ReadStatus::failed:
        break;
    }
    add(messages, Channel::error, "MPQManager: read error on " + name);
    return false;
}

bool ArchiveSet::extract_file(const std::string &name, const std::string &output_path, Messages &messages) const {
    std::shared_lock<WriterFirstMutex> reading(structure_);
    const std::optional<ArchiveHit> hit = find_archive(archives_, name, client_locale_);
    if (!hit) {
        add(messages, Channel::error, "MPQManager: file not found: " + name);
        return false;
    }
    std::string reason;
    const std::string_view problem =
        kPlatformHasWindowsNames ? windows_name_problem(fs::u8path(output_path).filename().u8string()) : "";
    if (!problem.empty())
        reason = std::string(problem);
    else if (extract_archived_file(hit->lease.get(), hit->name, hit->locale, output_path, nullptr, reason))
        return true;
    add(messages, Channel::error, "MPQManager: failed to extract " + name + ": " + reason);
    return false;
}

void ArchiveSet::for_each_distinct_file(
    const std::string &mask, const std::function<void(void *, const std::string &, size_t)> &visit) const {
    std::unordered_set<std::string> seen;
    for (auto entry = archives_.rbegin(); entry != archives_.rend(); ++entry) {
        HandleLease lease(*entry->handles);
        search_archive(lease.get(), mask, [&](const std::string &name) {
            if (seen.insert(archive_lookup_key(name)).second) visit(lease.get(), name, seen.size());
        });
    }
}

ExtractCount ArchiveSet::extract_files(const std::string &mask, const std::string &output_dir, Messages &messages,
                                       const ExtractObserver &observer) const {
    std::shared_lock<WriterFirstMutex> reading(structure_);
    ExtractCount count;
    if (archives_.empty()) return count;
    // The files share their syncs: they are put in place a batch at a time, and a file whose rename or sync
    // fails then is counted and warned about as failed.
    WriteBatch batch;
    std::vector<std::string> batched_names;
    const auto finish_batch = [&]() {
        for (const WriteBatch::Failure &failure : batch.finish()) {
            --count.written;
            ++count.failed;
            add(messages, Channel::warning,
                "MPQManager: failed to extract " + batched_names[failure.index] + ": " + failure.reason);
        }
        batched_names.clear();
    };
    ExtractionTree tree(output_dir);
    for_each_distinct_file(mask, [&](void *archive, const std::string &name, size_t handled) {
        std::string reason;
        bool written = false;
        if (!stays_inside(name)) {
            reason = "the name leads outside the output folder";
        } else if (const std::string_view problem = kPlatformHasWindowsNames ? windows_name_problem(name) : "";
                   !problem.empty()) {
            // A name this platform cannot hold as a file; the rest are still extracted.
            reason = std::string(problem);
        } else if (const std::optional<uint16_t> locale = entry_locale(archive, name, client_locale_)) {
            written = extract_archived_file(archive, name, *locale, tree.output_path(name), &batch, reason);
        } else {
            reason = "it does not open in its archive";
        }
        if (written) {
            ++count.written;
            batched_names.push_back(name);
            if (batch.full()) finish_batch();
        } else {
            ++count.failed;
            add(messages, Channel::warning, "MPQManager: failed to extract " + name + ": " + reason);
        }
        if (observer) observer(static_cast<int64_t>(handled));
    });
    finish_batch();
    add(messages, Channel::print,
        "MPQManager: extracted " + std::to_string(count.written) + " files \xE2\x86\x92 " + output_dir);
    return count;
}

std::vector<std::string> ArchiveSet::list_files(const std::string &mask) const {
    const NameList listed = list_names(mask);
    std::vector<std::string> names;
    names.reserve(listed.size());
    for (size_t k = 0; k < listed.size(); ++k) names.emplace_back(listed[k]);
    return names;
}

NameList ArchiveSet::list_names(const std::string &mask) const {
    std::shared_lock<WriterFirstMutex> reading(structure_);
    NameList names;
    const std::string search_mask = mask.empty() ? std::string("*") : mask;
    for (auto entry = archives_.rbegin(); entry != archives_.rend(); ++entry) {
        HandleLease lease(*entry->handles);
        add_archive_names(lease.get(), search_mask, names);
    }
    return names;
}

size_t ArchiveSet::size() const {
    std::shared_lock<WriterFirstMutex> reading(structure_);
    return archives_.size();
}

std::vector<ArchiveInfo> ArchiveSet::info() const {
    std::shared_lock<WriterFirstMutex> reading(structure_);
    std::vector<ArchiveInfo> out;
    for (auto entry = archives_.rbegin(); entry != archives_.rend(); ++entry) {
        HandleLease lease(*entry->handles);
        DWORD file_count = 0;
        {
            LibraryCall call(library_lock());
            SFileGetFileInfo(lease.get(), SFileMpqNumberOfFiles, &file_count, sizeof(file_count), nullptr);
        }
        out.push_back({entry->path, entry->priority, static_cast<uint32_t>(file_count)});
    }
    return out;
}

} // namespace ironquay
