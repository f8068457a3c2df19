#pragma once
// Composites a terrain tile's texture layers, weighted by its alpha maps, into one RGB albedo image.
#include "common/engine.h"
#include "texture/adt_baker_sampler.h"

#include <cstdint>

namespace ironquay {

// The colour of every pixel that no chunk paints.
constexpr uint8_t kBakeFill[3] = {102, 140, 76};
constexpr int kTileChunks = 16;
// Largest image side whose RGB8 byte count stays a signed 32-bit quantity.
constexpr int64_t kMaxBakeSide = 26752;
// The engine refuses images of more pixels than this.
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;

// Chunk size in pixels for a requested texture size (at least 8; the image is 16 times as wide).
int64_t baked_chunk_size(int32_t texture_size);

// Where a tile's texture name lies under the extracted directory: backslashes become "/" and one
// separator joins the two.
godot::String texture_path(const godot::String &extracted_dir, const godot::String &name);

// A rooted name or one with a ".." component would read outside the extracted directory.
bool texture_name_is_safe(const godot::String &name);

// The texture for a layer: from the cache when it holds the name, else decoded from disk once and
// cached (null included). The cache is the script's own, shared dictionary.
LayerTexture fetch_layer_texture(const godot::String &name, godot::Dictionary image_cache,
                                 const godot::String &extracted_dir);

// The RGB8 albedo image of a tile dictionary, or null when texture_size asks for an image too large.
godot::Ref<godot::Image> bake_tile_albedo(const godot::Dictionary &data, godot::Dictionary image_cache,
                                          const godot::String &extracted_dir, int32_t texture_size);

} // namespace ironquay

namespace godot {

class ADTBaker : public RefCounted {
    GDCLASS(ADTBaker, RefCounted)

protected:
    static void _bind_methods();

public:
    Ref<Image> bake_tile_albedo(const Dictionary &data, const Dictionary &image_cache, const String &extracted_dir,
                                int32_t texture_size);
};

} // namespace godot
