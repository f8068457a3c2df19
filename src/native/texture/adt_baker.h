#pragma once
// ADTBaker: the engine-facing shell over bake_tile_albedo and splat_maps.
#include "common/engine.h"

namespace godot {

class ADTBaker : public RefCounted {
    GDCLASS(ADTBaker, RefCounted)

protected:
    static void _bind_methods();

public:
    // The tile's RGB8 albedo image, or null when texture_size asks for an image too large (reported);
    // textures that cannot be read are reported too.
    Ref<Image> bake_tile_albedo(const Dictionary &data, const Dictionary &image_cache, const String &extracted_dir,
                                int32_t texture_size);
    // What a shader needs to blend the tile's layers as the bake does: {"textures", "layer_indices",
    // "alpha"}; empty (reported) for a dictionary that is not a tile.
    Dictionary get_splat_maps(const Dictionary &data);
};

} // namespace godot
