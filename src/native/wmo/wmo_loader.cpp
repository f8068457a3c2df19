#include "wmo/wmo_loader.h"

#include "common/read_whole_file.h"
#include "wmo/wmo_group.h"
#include "wmo/wmo_root.h"

#include <cstdio>
#include <string>

namespace ironquay {

godot::String wmo_group_path(const godot::String &root_path, uint32_t index) {
    const godot::CharString utf8 = root_path.utf8();
    std::string base(utf8.get_data(), static_cast<size_t>(utf8.length()));
    // Only the lower-case ending is dropped; "X.WMO" keeps it.
    static const std::string kExtension = ".wmo";
    if (base.size() > kExtension.size() &&
        base.compare(base.size() - kExtension.size(), kExtension.size(), kExtension) == 0) {
        base.resize(base.size() - kExtension.size());
    }
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), "_%03u.wmo", static_cast<unsigned>(index));
    base += suffix;
    return godot::String::utf8(base.c_str(), static_cast<int64_t>(base.size()));
}

} // namespace ironquay

namespace godot {

void WMOLoader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_wmo", "path"), &WMOLoader::load_wmo);
    ClassDB::bind_method(D_METHOD("load_root", "path"), &WMOLoader::load_root);
    ClassDB::bind_method(D_METHOD("load_group", "path"), &WMOLoader::load_group);
    ClassDB::bind_method(D_METHOD("load_wmo_from_bytes", "root_bytes", "group_bytes_array"),
                         &WMOLoader::load_wmo_from_bytes);
}

Dictionary WMOLoader::load_root(const String &path) {
    const PackedByteArray bytes = ironquay::read_whole_file(path);
    if (bytes.is_empty()) {
        UtilityFunctions::push_error("WMOLoader: cannot read ", path);
        return Dictionary();
    }
    return ironquay::parse_wmo_root(ironquay::span_of(bytes));
}

Dictionary WMOLoader::load_group(const String &path) {
    const PackedByteArray bytes = ironquay::read_whole_file(path);
    if (bytes.is_empty()) {
        UtilityFunctions::push_error("WMOLoader: cannot read ", path);
        return Dictionary();
    }
    return ironquay::parse_wmo_group(ironquay::span_of(bytes));
}

Dictionary WMOLoader::load_wmo(const String &path) {
    const PackedByteArray root_bytes = ironquay::read_whole_file(path);
    if (root_bytes.is_empty()) {
        UtilityFunctions::push_error("WMOLoader: cannot read root ", path);
        return Dictionary();
    }
    const ironquay::ByteSpan root_span = ironquay::span_of(root_bytes);
    Dictionary result = ironquay::parse_wmo_root(root_span);
    const uint32_t count = ironquay::wmo_group_count(root_span);
    Array groups;
    if (count > ironquay::kWmoMaxGroupCount) {
        UtilityFunctions::push_error("WMOLoader: group count too large: ", static_cast<int64_t>(count));
        result["groups"] = groups;
        return result;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const String group_path = ironquay::wmo_group_path(path, i);
        const PackedByteArray group_bytes = ironquay::read_whole_file(group_path);
        if (group_bytes.is_empty()) {
            UtilityFunctions::push_warning("WMOLoader: group not found: ", group_path);
            groups.push_back(Dictionary());
        } else {
            groups.push_back(ironquay::parse_wmo_group(ironquay::span_of(group_bytes)));
        }
    }
    result["groups"] = groups;
    // The header's count, not the number of group files found.
    UtilityFunctions::print("WMOLoader: loaded ", static_cast<int64_t>(count), " groups from ", path);
    return result;
}

Dictionary WMOLoader::load_wmo_from_bytes(const PackedByteArray &root_bytes, const Array &group_bytes_array) {
    Dictionary result = ironquay::parse_wmo_root(ironquay::span_of(root_bytes));
    Array groups;
    const int64_t count = group_bytes_array.size();
    for (int64_t i = 0; i < count; ++i) {
        // The engine's conversion: a non-array element gives an empty array, an Array converts per element.
        const PackedByteArray bytes = group_bytes_array[i];
        groups.push_back(bytes.is_empty() ? Dictionary() : ironquay::parse_wmo_group(ironquay::span_of(bytes)));
    }
    result["groups"] = groups;
    return result;
}

} // namespace godot
