#pragma once
// Composites a terrain tile's texture layers, weighted by its alpha maps, into one RGB albedo image.
#include "common/diagnostics.h"
#include "common/engine.h"
#include "common/folder_listing.h"
#include "terrain/chunk_layers.h"
#include "texture/albedo_paint.h"

#include <cstdint>

namespace ironquay {

// The colour of every pixel that no chunk paints.
constexpr uint8_t kBakeFill[3] = {102, 140, 76};
// Largest image side whose RGB8 byte count stays a signed 32-bit quantity.
constexpr int64_t kMaxBakeSide = 26752;
// The engine refuses images of more pixels than this.
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;

// What the bake paints a chunk from, whatever its textures' files hold: its first four layers, the texture
// each names (-1 where the id lies outside the tile's names or names nothing) and the alpha map weighting
// each layer above the base (empty unless exactly kAlphaMapBytes). The spans point into chunk's maps.
struct ChunkPlan {
    int count = 0;
    int64_t texture[kMaxBakeLayers] = {-1, -1, -1, -1};
    ByteSpan alpha[kMaxBakeLayers];
};

// False for a chunk the bake never paints: its indices outside the tile, or no layer.
bool plan_chunk(const ChunkTextureLayers &chunk, const godot::PackedStringArray &textures, ChunkPlan &plan);

// Chunk size in pixels for a requested texture size (at least 8; the image is 16 times as wide).
int64_t baked_chunk_size(int32_t texture_size);

// Where a tile's texture name lies under the extracted directory: backslashes become "/" and one
// separator joins the two.
godot::String texture_path(const godot::String &extracted_dir, const godot::String &name);

// The bytes of a layer texture's file: at texture_path, else, when nothing is there, the file whose levels
// beneath extracted_dir differ from the name's only in letter case, as finder (made for the bake over
// extracted_dir) finds it. The tile names its textures the client's way, which ignores letter case, while
// the extracted files keep an archive's spelling. Empty, with the error "BLPLoader: cannot read <path>"
// (the exact path unless another was found), when there is no file or it cannot be read whole.
godot::PackedByteArray read_layer_file(const godot::String &extracted_dir, const godot::String &name,
                                       CaselessFinder &finder, Messages &messages);

// The RGB8 albedo image of a tile dictionary. A layer's texture comes from the cache when it holds the
// name, else it is decoded from disk once and cached (null included): from its exact path, else, when
// nothing is there, from the file whose levels differ from the name's only in ASCII letter case
// (common/folder_listing.h; each folder listed at most once a bake). A name that would leave the
// directory is never read. The cache is the script's own, shared dictionary. Null, with the error "ADTBaker: texture_size too large:
// <size>", when texture_size asks for an image too large. Each texture file that cannot be read adds its
// error, in the order the chunks first name them.
godot::Ref<godot::Image> bake_tile_albedo(const godot::Dictionary &data, godot::Dictionary image_cache,
                                          const godot::String &extracted_dir, int32_t texture_size,
                                          Messages &messages);

} // namespace ironquay
