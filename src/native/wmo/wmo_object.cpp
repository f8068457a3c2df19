/*
 * Turns a world object's root and group bytes into a single Dictionary, either from files it reads
 * itself or from spans the caller passes in. Where both are loaded, the root is parsed first and
 * the groups are then stored under "groups" in index order. The file routines gather their
 * diagnostics in the returned WmoResult, next to whatever could be parsed.
 */
#include "wmo/wmo_object.h"

#include "common/engine_text.h"
#include "common/read_whole_file.h"
#include "wmo/wmo_group.h"
#include "wmo/wmo_root.h"

#include <cstdio>

using namespace godot;

namespace ironquay {

namespace {

using Parse = Dictionary (*)(const ByteSpan &, const WmoKeys &);

// The root and group parsers share one signature, so parse alone decides how the bytes are
// interpreted. A file of zero length counts as unreadable, since emptiness is the only test.
WmoResult load_one_file(const std::string &path_utf8, Parse parse) {
    WmoResult out;
    const PackedByteArray bytes = read_whole_file(string_from_utf8(path_utf8));
    if (bytes.is_empty()) {
        add_message(out.messages, Channel::error, "WMOLoader: cannot read " + path_utf8);
    } else {
        out.object = parse(span_of(bytes), WmoKeys());
    }
    return out;
}

} // namespace

std::string wmo_group_path(const std::string &root_path_utf8, uint32_t index) {
    std::string path = root_path_utf8;
    // Only the lower-case ending is dropped; "X.WMO" keeps it.
    static const std::string kExtension = ".wmo";
    // The strict comparison keeps a path that is nothing but ".wmo" whole.
    if (path.size() > kExtension.size() &&
        path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) == 0) {
        path.resize(path.size() - kExtension.size());
    }
    // %03u pads but never cuts: 7 gives "_007.wmo" and 1234 gives "_1234.wmo". The longest index
    // has ten digits, which needs 16 bytes with the NUL.
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), "_%03u.wmo", static_cast<unsigned>(index));
    return path + suffix;
}

Dictionary parse_wmo_object(const ByteSpan &root, const std::vector<ByteSpan> &groups) {
    const WmoKeys keys;
    Dictionary object = parse_wmo_root(root, keys);
    Array parsed;
    for (const ByteSpan &group : groups) parsed.push_back(parse_wmo_group(group, keys));
    // Set even when the root is empty, so the result then holds "groups" alone.
    object["groups"] = parsed;
    return object;
}

WmoResult load_wmo_root_file(const std::string &path_utf8) { return load_one_file(path_utf8, parse_wmo_root); }

WmoResult load_wmo_group_file(const std::string &path_utf8) { return load_one_file(path_utf8, parse_wmo_group); }

WmoResult load_wmo_files(const std::string &root_path_utf8) {
    WmoResult out;
    const PackedByteArray root_bytes = read_whole_file(string_from_utf8(root_path_utf8));
    if (root_bytes.is_empty()) {
        add_message(out.messages, Channel::error, "WMOLoader: cannot read root " + root_path_utf8);
        return out;
    }
    const ByteSpan root = span_of(root_bytes);
    const WmoKeys keys;
    out.object = parse_wmo_root(root, keys);
    const uint32_t count = wmo_group_count(root);
    Array groups;
    if (count > kWmoMaxGroupCount) {
        add_message(out.messages, Channel::error, "WMOLoader: group count too large: " + std::to_string(count));
        // The root's own data is still returned, with an empty "groups" and no summary line.
        out.object["groups"] = groups;
        return out;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const std::string group_path = wmo_group_path(root_path_utf8, i);
        // Read and parsed one at a time, so only one group's bytes are held at once.
        const PackedByteArray group_bytes = read_whole_file(string_from_utf8(group_path));
        if (group_bytes.is_empty()) {
            add_message(out.messages, Channel::warning, "WMOLoader: group not found: " + group_path);
            // The placeholder keeps position i in the array equal to group index i.
            groups.push_back(Dictionary());
        } else {
            groups.push_back(parse_wmo_group(span_of(group_bytes), keys));
        }
    }
    out.object["groups"] = groups;
    // The header's count, not the number of group files found.
    add_message(out.messages, Channel::print,
                "WMOLoader: loaded " + std::to_string(count) + " groups from " + root_path_utf8);
    return out;
}

} // namespace ironquay
