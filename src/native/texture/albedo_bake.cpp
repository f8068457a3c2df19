#include "texture/albedo_bake.h"

#include "common/engine_text.h"
#include "common/map_geometry.h"
#include "common/path_rules.h"
#include "common/read_whole_file.h"
#include "terrain/chunk_layers.h"
#include "texture/blp_decode.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ironquay {

using namespace godot;

namespace {

constexpr float kChunkShare = 1.0f / kChunksPerSide; // one chunk of the sixteen across a tile
constexpr int32_t kMinTextureSize = 16;
constexpr int64_t kMinChunkSize = 8;

bool bake_side_fits(int64_t u) {
    return u > 0 && u <= kMaxBakeSide && u * u <= kMaxImagePixels && u <= Image::MAX_WIDTH;
}

// The texture of a layer, through the cache.
LayerTexture fetch_layer_texture(const String &name, Dictionary image_cache, const String &extracted_dir,
                                 CaselessFinder &finder, Messages &messages) {
    LayerTexture layer;
    if (name.is_empty()) return layer;

    Ref<Image> image;
    if (image_cache.has(name)) {
        image = image_cache.get(name, Variant());
    } else {
        // The name comes from the tile's bytes; it must not steer a read outside the directory.
        if (stays_inside(utf8_of(name))) {
            const PackedByteArray bytes = read_layer_file(extracted_dir, name, finder, messages);
            if (!bytes.is_empty()) image = decode_blp(span_of(bytes));
        }
        // Null is cached too, so a missing file is tried once per cache.
        image_cache[name] = image.is_valid() ? Variant(image) : Variant();
    }
    if (image.is_null() || image->is_empty()) return layer;

    if (image->get_format() != Image::FORMAT_RGBA8) {
        // Convert a copy: the cached image belongs to the script.
        Ref<Image> copy = image->duplicate(false);
        if (copy.is_null()) return layer;
        copy->convert(Image::FORMAT_RGBA8);
        // A compressed image does not convert; its bytes are not RGBA8 texels.
        if (copy->get_format() != Image::FORMAT_RGBA8) return layer;
        image = copy;
    }

    layer.width = image->get_width();
    layer.height = image->get_height();
    layer.pixels = image->get_data();
    layer.valid = layer.width >= 1 && layer.height >= 1 &&
                  layer.pixels.size() >= static_cast<int64_t>(layer.width) * layer.height * 4;
    return layer;
}

Ref<Image> bake(const Dictionary &data, Dictionary image_cache, const String &extracted_dir, int32_t texture_size,
                Messages &messages) {
    const int64_t c = baked_chunk_size(texture_size);
    const int64_t u = c * kChunksPerSide;
    if (!bake_side_fits(u)) return Ref<Image>();

    PackedByteArray bytes;
    if (bytes.resize(u * u * 3) != OK) return Ref<Image>();
    uint8_t *out = bytes.ptrw();
    for (int64_t i = 0; i < u * u; ++i) {
        out[i * 3 + 0] = kBakeFill[0];
        out[i * 3 + 1] = kBakeFill[1];
        out[i * 3 + 2] = kBakeFill[2];
    }

    const PackedStringArray textures = data.get("textures", Variant());

    // Each texture is fetched once per bake; the fetch itself is what the cache rules govern, so a
    // second chunk naming the same texture would get the same result from the cache anyway.
    const int64_t texture_count = textures.size();
    std::vector<LayerTexture> fetched(static_cast<size_t>(texture_count));
    std::vector<bool> was_fetched(static_cast<size_t>(texture_count), false);
    // Folders listed for textures missing under their exact spelling, kept for this bake only.
    CaselessFinder finder(utf8_of(extracted_dir));
    PaintScratch scratch(c);
    const int64_t stride = u * 3;

    for_each_chunk_layers(data, [&](const ChunkTextureLayers &chunk) {
        ChunkPlan planned;
        if (!plan_chunk(chunk, textures, planned)) return;

        ChunkLayers plan;
        plan.count = planned.count;
        for (int j = 0; j < plan.count; ++j) {
            const int64_t id = planned.texture[j];
            if (id < 0) continue;
            if (!was_fetched[id]) {
                fetched[id] = fetch_layer_texture(textures[id], image_cache, extracted_dir, finder, messages);
                was_fetched[id] = true;
            }
            plan.layers[j] = &fetched[id];
        }
        if (!plan.layers[0] || !plan.layers[0]->valid) return;

        for (int k = 1; k < plan.count; ++k) plan.alpha[k] = planned.alpha[k];
        paint_chunk(plan, scratch, out + chunk.index_y * c * stride + chunk.index_x * c * 3, stride);
    });

    return Image::create_from_data(static_cast<int32_t>(u), static_cast<int32_t>(u), false, Image::FORMAT_RGB8,
                                   bytes);
}

} // namespace

bool plan_chunk(const ChunkTextureLayers &chunk, const PackedStringArray &textures, ChunkPlan &plan) {
    if (chunk.index_x < 0 || chunk.index_x >= kChunksPerSide || chunk.index_y < 0 || chunk.index_y >= kChunksPerSide) {
        return false;
    }
    if (chunk.count <= 0) return false;
    plan = ChunkPlan();
    plan.count = std::min(chunk.count, kMaxBakeLayers);
    const int64_t texture_count = textures.size();
    for (int j = 0; j < plan.count; ++j) {
        const int64_t id = chunk.texture_id[j];
        // An empty name is a layer without a texture, as one past the list is.
        if (id >= 0 && id < texture_count && !textures[id].is_empty()) plan.texture[j] = id;
    }
    for (int k = 1; k < plan.count; ++k) {
        if (chunk.alpha[k].size() == static_cast<int64_t>(kAlphaMapBytes)) plan.alpha[k] = span_of(chunk.alpha[k]);
    }
    return true;
}

int64_t baked_chunk_size(int32_t texture_size) {
    const float size = static_cast<float>(std::max(texture_size, kMinTextureSize));
    return std::max(kMinChunkSize, static_cast<int64_t>(std::ceil(size * kChunkShare)));
}

String texture_path(const String &extracted_dir, const String &name) {
    String path = extracted_dir;
    if (!extracted_dir.ends_with("/") && !extracted_dir.ends_with("\\")) path += "/";
    return path + name.replace("\\", "/");
}

PackedByteArray read_layer_file(const String &extracted_dir, const String &name, CaselessFinder &finder,
                                Messages &messages) {
    String path = texture_path(extracted_dir, name);
    PackedByteArray bytes = read_whole_file(path);
    if (bytes.is_empty() && probe_path(utf8_of(path)) == PathState::absent) {
        const std::string found = finder.find_file(utf8_of(name));
        if (!found.empty()) {
            path = string_from_utf8(found);
            bytes = read_whole_file(path);
        }
    }
    if (bytes.is_empty()) add_message(messages, Channel::error, "BLPLoader: cannot read " + utf8_of(path));
    return bytes;
}

Ref<Image> bake_tile_albedo(const Dictionary &data, Dictionary image_cache, const String &extracted_dir,
                            int32_t texture_size, Messages &messages) {
    const Ref<Image> image = bake(data, image_cache, extracted_dir, texture_size, messages);
    // The only way the bake fails: an image side beyond what a signed 32-bit byte count or the engine's
    // pixel limit holds.
    if (image.is_null()) {
        add_message(messages, Channel::error, "ADTBaker: texture_size too large: " + std::to_string(texture_size));
    }
    return image;
}

} // namespace ironquay
