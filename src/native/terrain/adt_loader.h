#pragma once
// ADTLoader: the engine-facing shell over parse_adt, from a file path or from bytes the script holds.
#include "common/engine.h"

namespace godot {

class ADTLoader : public RefCounted {
    GDCLASS(ADTLoader, RefCounted)

protected:
    static void _bind_methods();

public:
    // Empty when the file cannot be read (reported).
    Dictionary load_adt(const String &path);
    // Empty for an empty array; reports nothing.
    Dictionary load_adt_from_bytes(const PackedByteArray &bytes);

    // What drawing the tile needs, straight from its bytes: "ground" and "liquids" as the two methods
    // below give them for load_adt_from_bytes's result, the names and placements as load_adt gives them,
    // and "tile_bytes" (the argument itself) for ADTBaker. Empty for an empty array; reports nothing.
    Dictionary load_ground_from_bytes(const PackedByteArray &bytes);

    // Surface arrays for ArrayMesh.add_surface_from_arrays; empty (reported) for a dictionary that is not
    // a tile, or a chunk, with ground.
    Array get_ground_mesh_arrays(const Dictionary &tile);
    Array get_chunk_mesh_arrays(const Dictionary &chunk);
    // {"liquid_id", "arrays"} per liquid id; empty (reported) for a dictionary that is not a tile.
    Array get_liquid_surfaces(const Dictionary &tile);
};

} // namespace godot
