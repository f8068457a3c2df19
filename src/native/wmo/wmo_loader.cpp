/*
 * Exposes WMO loading and surface building to scripts. The three path loaders turn the path into
 * UTF-8 text, run the matching file load and pass its result through emitted; the byte loader
 * parses spans directly and emits nothing itself. No method here keeps the loaded object, so a
 * script hands the dictionary back, with a group index, to get surfaces.
 */
#include "wmo/wmo_loader.h"

#include "common/emit_messages.h"
#include "common/engine_text.h"
#include "common/read_whole_file.h"
#include "mesh/report_request.h"
#include "wmo/wmo_object.h"

#include <vector>

namespace godot {

namespace {

// Messages go out first and the object is returned whatever they say, so a caller gets the
// result's object even after errors.
Dictionary emitted(const ironquay::WmoResult &result) {
    ironquay::emit(result.messages);
    return result.object;
}

} // namespace

void WMOLoader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_wmo", "path"), &WMOLoader::load_wmo);
    ClassDB::bind_method(D_METHOD("load_root", "path"), &WMOLoader::load_root);
    ClassDB::bind_method(D_METHOD("load_group", "path"), &WMOLoader::load_group);
    ClassDB::bind_method(D_METHOD("load_wmo_from_bytes", "root_bytes", "group_bytes_array"),
                         &WMOLoader::load_wmo_from_bytes);
    ClassDB::bind_method(D_METHOD("get_group_surfaces", "object", "group"), &WMOLoader::get_group_surfaces);
    ClassDB::bind_method(D_METHOD("get_group_liquid_surface", "object", "group"), &WMOLoader::get_group_liquid_surface);
}

Dictionary WMOLoader::load_root(const String &path) {
    return emitted(ironquay::load_wmo_root_file(ironquay::utf8_of(path)));
}

Dictionary WMOLoader::load_group(const String &path) {
    return emitted(ironquay::load_wmo_group_file(ironquay::utf8_of(path)));
}

Dictionary WMOLoader::load_wmo(const String &path) {
    return emitted(ironquay::load_wmo_files(ironquay::utf8_of(path)));
}

Dictionary WMOLoader::load_wmo_from_bytes(const PackedByteArray &root_bytes, const Array &group_bytes_array) {
    // The engine's conversion: a non-array element gives an empty array, an Array converts per element.
    std::vector<PackedByteArray> arrays;
    arrays.reserve(static_cast<size_t>(group_bytes_array.size()));
    for (int64_t i = 0; i < group_bytes_array.size(); ++i) {
        // Each element keeps its slot: with three elements and a non-array second, arrays holds
        // three entries, the second empty, and later groups keep their index.
        const PackedByteArray bytes = group_bytes_array[i];
        arrays.push_back(bytes);
    }
    std::vector<ironquay::ByteSpan> groups;
    groups.reserve(arrays.size());
    // The spans borrow the storage held by arrays, so arrays must stay alive and unmodified until
    // parse_wmo_object returns.
    for (const PackedByteArray &bytes : arrays) groups.push_back(ironquay::span_of(bytes));
    return ironquay::parse_wmo_object(ironquay::span_of(root_bytes), groups);
}

Array WMOLoader::get_group_surfaces(const Dictionary &object, int32_t group) {
    return ironquay::reported("WMOLoader", ironquay::group_batch_surfaces(object, group));
}

Dictionary WMOLoader::get_group_liquid_surface(const Dictionary &object, int32_t group) {
    return ironquay::reported("WMOLoader", ironquay::group_liquid_surface(object, group));
}

} // namespace godot
