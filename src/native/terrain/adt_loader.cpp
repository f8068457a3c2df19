#include "terrain/adt_loader.h"

#include "common/read_whole_file.h"
#include "terrain/adt_parse.h"

namespace godot {

void ADTLoader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_adt", "path"), &ADTLoader::load_adt);
    ClassDB::bind_method(D_METHOD("load_adt_from_bytes", "bytes"), &ADTLoader::load_adt_from_bytes);
}

Dictionary ADTLoader::load_adt(const String &path) {
    const PackedByteArray bytes = ironquay::read_whole_file(path);
    if (bytes.is_empty()) {
        UtilityFunctions::push_error("ADTLoader: cannot read ", path);
        return Dictionary();
    }
    return ironquay::parse_adt(ironquay::span_of(bytes));
}

Dictionary ADTLoader::load_adt_from_bytes(const PackedByteArray &bytes) {
    if (bytes.is_empty()) return Dictionary();
    return ironquay::parse_adt(ironquay::span_of(bytes));
}

} // namespace godot
