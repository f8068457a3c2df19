#pragma once
// ADTBaker: the engine-facing shell over bake_tile_albedo.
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
};

} // namespace godot
