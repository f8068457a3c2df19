/*
 * Forwards script calls to the archive set, turning engine strings into UTF-8 on the way in and
 * results into engine values on the way out. Calls that can report problems fill a local message
 * list, which is emitted once the set has returned and before the result goes back, so messages
 * reach the log on failure as well as on success. The methods keep no state beyond the set itself.
 */
#include "archive/mpq_manager.h"

#include "common/emit_messages.h"
#include "common/engine_text.h"

namespace godot {

using ironquay::emit;
using ironquay::Messages;
using ironquay::string_from_utf8;
using ironquay::utf8_of;

namespace {
// A packed array sized with a signed 32-bit count holds less than this many bytes.
constexpr size_t kMaxReadableSize = 0x80000000ull;
} // namespace

int32_t MPQManager::open_client(const String &base_path, const String &locale) {
    Messages messages;
    const int32_t count = archives.open_client(utf8_of(base_path), utf8_of(locale), messages);
    emit(messages);
    return count;
}

bool MPQManager::open_archive(const String &path, int32_t priority) {
    Messages messages;
    const bool opened = archives.open_archive(utf8_of(path), priority, messages);
    emit(messages);
    return opened;
}

void MPQManager::close() { archives.close(); }

bool MPQManager::has_file(const String &internal_path) const { return archives.has_file(utf8_of(internal_path)); }

PackedByteArray MPQManager::read_file(const String &internal_path) const {
    PackedByteArray bytes;
    // The bytes go straight into the array's own storage.
    const auto into_bytes = [&bytes](size_t size) -> uint8_t * {
        // The size is checked before the cast and the resize: 0x7FFFFFFF bytes is let through to
        // the resize, 0x80000000 gets a null pointer without touching the array.
        if (size >= kMaxReadableSize || bytes.resize(static_cast<int64_t>(size)) != OK) return nullptr;
        return bytes.ptrw();
    };
    Messages messages;
    const bool read = archives.read_file(utf8_of(internal_path), into_bytes, messages);
    emit(messages);
    // The array may already have been resized and partly filled, so a failed read hands back a
    // fresh empty one instead.
    if (!read) return PackedByteArray();
    return bytes;
}

bool MPQManager::extract_file(const String &internal_path, const String &output_path) const {
    Messages messages;
    const bool extracted = archives.extract_file(utf8_of(internal_path), utf8_of(output_path), messages);
    emit(messages);
    return extracted;
}

int32_t MPQManager::extract_files(const String &filter, const String &output_dir) const {
    Messages messages;
    // Of the set's result only the written count is passed on to the script.
    const int32_t written = archives.extract_files(utf8_of(filter), utf8_of(output_dir), messages).written;
    emit(messages);
    return written;
}

PackedStringArray MPQManager::list_files(const String &filter) const {
    const ironquay::NameList listed = archives.list_names(utf8_of(filter));
    // Sized once and written in place: a client lists hundreds of thousands of names.
    PackedStringArray names;
    names.resize(static_cast<int64_t>(listed.size()));
    // Taken after the resize, which may move the storage; the loop must not resize names while it
    // writes through out.
    String *out = names.ptrw();
    for (size_t k = 0; k < listed.size(); ++k) out[k] = string_from_utf8(listed[k]);
    return names;
}

int32_t MPQManager::get_archive_count() const { return static_cast<int32_t>(archives.size()); }

Array MPQManager::get_archive_info() const {
    Array info;
    for (const ironquay::ArchiveInfo &entry : archives.info()) {
        // A Dictionary is a shared reference, so each archive needs its own; one reused across the
        // loop would make every entry show the last archive.
        Dictionary archive;
        archive["path"] = string_from_utf8(entry.path);
        archive["priority"] = static_cast<int64_t>(entry.priority);
        archive["file_count"] = static_cast<int64_t>(entry.file_count);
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
    // A script that calls list_files() without an argument gets the filter "*"; the quoted method
    // names here are the ones scripts call.
    ClassDB::bind_method(D_METHOD("list_files", "filter"), &MPQManager::list_files, DEFVAL(String("*")));
    ClassDB::bind_method(D_METHOD("get_archive_count"), &MPQManager::get_archive_count);
    ClassDB::bind_method(D_METHOD("get_archive_info"), &MPQManager::get_archive_info);
}

} // namespace godot
