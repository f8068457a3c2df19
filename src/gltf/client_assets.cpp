/*
 * Finds models and world objects in the archives and parses them together with their companion
 * files. Each reader turns the name into its stored form, reads the bytes, adds the skin or
 * groups, and returns a ClientAsset. Problems are reported in its fields: found tells a missing
 * file from one that is present but gave no value, and warnings collects the rest.
 */
#include "gltf/client_assets.h"

#include "common/chunks.h"
#include "common/engine_text.h"
#include "common/read_whole_file.h"
#include "model/m2_parse.h"
#include "wmo/wmo_group.h"
#include "wmo/wmo_object.h"
#include "wmo/wmo_root.h"

#include <cctype>
#include <cstdio>

using namespace godot;

namespace ironquay::gltf {

namespace {

// Only text is lowered, so tail must be given in lower case: "Tree.MDX" matches ".mdx", but no
// text matches ".MDX".
bool ends_with_nocase(const std::string &text, const std::string &tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
    }
    return true;
}

// Whether the archives hold name; its bytes in `bytes` when they do. has_file first, so a missing file is
// quiet rather than a read error.
bool read(const Ref<MPQManager> &archives, const std::string &name, PackedByteArray &bytes) {
    // A true result says only that the name exists; bytes can still be empty, which callers check
    // where it matters.
    const String stored = string_from_utf8(name);
    if (!archives->has_file(stored)) return false;
    bytes = archives->read_file(stored);
    return true;
}

void keep_messages(const Messages &messages, ClientAsset &out) {
    for (const Message &m : messages) {
        if (m.channel != Channel::print) out.warnings.push_back(m.text);
    }
}

} // namespace

std::string archive_name(std::string name) {
    for (char &c : name) c = c == '/' ? '\\' : c;
    return name;
}

// For example, "World/Tree.mdx" is tried as "World\Tree.mdx", then as "World\Tree.m2". Both old
// extensions are four characters long, hence the fixed cut.
std::string find_client_model(const Ref<MPQManager> &archives, const std::string &name) {
    const std::string stored = archive_name(name);
    if (archives->has_file(string_from_utf8(stored))) return stored;
    if (ends_with_nocase(stored, ".mdx") || ends_with_nocase(stored, ".mdl")) {
        const std::string m2 = stored.substr(0, stored.size() - 4) + ".m2";
        if (archives->has_file(string_from_utf8(m2))) return m2;
    }
    return "";
}

ClientAsset read_client_model(const Ref<MPQManager> &archives, const std::string &name, bool animated) {
    ClientAsset out;
    const std::string found = find_client_model(archives, name);
    out.found = !found.empty();
    out.name = out.found ? found : archive_name(name);
    if (!out.found) return out;
    const PackedByteArray model = archives->read_file(string_from_utf8(out.name));
    if (model.is_empty()) return out;
    PackedByteArray skin;
    // The result is ignored on purpose: without a skin file the parser gets an empty span, and
    // what it reports goes into the warnings.
    read(archives, skin_path_for(out.name), skin);
    M2Result parsed = parse_m2(span_of(model), out.name, span_of(skin), animated);
    keep_messages(parsed.messages, out);
    out.value = parsed.model;
    return out;
}

std::string cut_root_warning(const std::string &name, const PackedByteArray &root) {
    const size_t whole = chunks_end(span_of(root)), size = size_t(root.size());
    if (whole >= size) return "";
    return name + " is cut short: its chunk at byte " + std::to_string(whole) + " runs past its end (" +
           std::to_string(size) + " bytes), so that chunk and whatever followed it (doodads among them) are lost";
}

ClientAsset read_client_world_object(const Ref<MPQManager> &archives, const std::string &name) {
    ClientAsset out;
    out.name = archive_name(name);
    PackedByteArray root;
    out.found = read(archives, out.name, root);
    if (!out.found || root.is_empty()) return out;
    if (is_wmo_group(span_of(root))) {
        out.warnings.push_back(out.name + " is a group file, not a world object's root");
        return out;
    }
    const uint32_t count = wmo_group_count(span_of(root));
    // The count comes from the file and sizes the vectors below, so it is bounded before anything
    // is allocated.
    if (count > kWmoMaxGroupCount) {
        out.warnings.push_back("group count too large: " + std::to_string(count));
        return out;
    }
    // Groups are named after the root without its extension, in whatever letter case it is stored.
    const std::string stem = ends_with_nocase(out.name, ".wmo") ? out.name.substr(0, out.name.size() - 4) : out.name;
    // Sized once and never grown, because groups holds spans into these arrays. A missing group
    // keeps its empty slot, so index i stays group i.
    std::vector<PackedByteArray> group_bytes(count);
    std::vector<ByteSpan> groups;
    groups.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        char number[16];
        // Group 7 gives "_007.wmo". The largest 32-bit number makes 15 characters, which with the
        // terminator just fills the buffer.
        std::snprintf(number, sizeof number, "_%03u.wmo", i);
        if (!read(archives, stem + number, group_bytes[i])) out.warnings.push_back("group not found: " + stem + number);
        groups.push_back(span_of(group_bytes[i]));
    }
    out.value = parse_wmo_object(span_of(root), groups);
    const std::string cut = cut_root_warning(out.name, root);
    if (!cut.empty()) out.warnings.push_back(cut);
    return out;
}

} // namespace ironquay::gltf
