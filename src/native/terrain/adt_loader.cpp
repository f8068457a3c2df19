/*
 * Offers the terrain parsers to scripts. The load methods turn a file or a byte array into a
 * dictionary, and the mesh and liquid methods take such a dictionary back and build surface arrays
 * from it. The object keeps no state between calls, so each result depends only on what is passed
 * in.
 */
#include "terrain/adt_loader.h"

#include "common/read_whole_file.h"
#include "mesh/report_request.h"
#include "terrain/adt_parse.h"
#include "terrain/ground_parse.h"

namespace godot {

// The quoted names are what scripts call, so changing one breaks its callers even though the C++
// still compiles.
void ADTLoader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_adt", "path"), &ADTLoader::load_adt);
    ClassDB::bind_method(D_METHOD("load_adt_from_bytes", "bytes"), &ADTLoader::load_adt_from_bytes);
    ClassDB::bind_method(D_METHOD("load_ground_from_bytes", "bytes"), &ADTLoader::load_ground_from_bytes);
    ClassDB::bind_method(D_METHOD("get_ground_mesh_arrays", "tile"), &ADTLoader::get_ground_mesh_arrays);
    ClassDB::bind_method(D_METHOD("get_chunk_mesh_arrays", "chunk"), &ADTLoader::get_chunk_mesh_arrays);
    ClassDB::bind_method(D_METHOD("get_liquid_surfaces", "tile"), &ADTLoader::get_liquid_surfaces);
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
    // parse_adt sets its keys whatever it finds, so this early return is what keeps the result for
    // an empty array empty.
    if (bytes.is_empty()) return Dictionary();
    return ironquay::parse_adt(ironquay::span_of(bytes));
}

Dictionary ADTLoader::load_ground_from_bytes(const PackedByteArray &bytes) {
    if (bytes.is_empty()) return Dictionary();
    Dictionary ground = ironquay::parse_ground(ironquay::span_of(bytes));
    // The bake and the splat maps read the layers and alpha maps from the bytes themselves, shared, not
    // copied: decoding them here would cost more than the whole ground.
    ground.set("tile_bytes", bytes);
    return ground;
}

Array ADTLoader::get_ground_mesh_arrays(const Dictionary &tile) {
    return ironquay::reported("ADTLoader", ironquay::tile_ground_arrays(tile));
}

// Takes one entry of the "chunks" array from parse_adt. An entry whose record was shorter than the
// chunk header is an empty dictionary, which has no ground and so gives an empty, reported result.
Array ADTLoader::get_chunk_mesh_arrays(const Dictionary &chunk) {
    return ironquay::reported("ADTLoader", ironquay::chunk_ground_arrays(chunk));
}

Array ADTLoader::get_liquid_surfaces(const Dictionary &tile) {
    return ironquay::reported("ADTLoader", ironquay::tile_liquid_surfaces(tile));
}

} // namespace godot
