/*
 * Exposes the albedo bake and the splat maps to scripts. Each call collects messages in a list of
 * its own and emits them once the work has returned, so problems are reported before the script
 * gets its result.
 */
#include "texture/adt_baker.h"

#include "common/emit_messages.h"
#include "texture/albedo_bake.h"
#include "texture/albedo_splat.h"

namespace godot {

void ADTBaker::_bind_methods() {
    ClassDB::bind_method(D_METHOD("bake_tile_albedo", "data", "image_cache", "extracted_dir", "texture_size"),
                         &ADTBaker::bake_tile_albedo);
    ClassDB::bind_method(D_METHOD("get_splat_maps", "data"), &ADTBaker::get_splat_maps);
}

Ref<Image> ADTBaker::bake_tile_albedo(const Dictionary &data, const Dictionary &image_cache,
                                      const String &extracted_dir, int32_t texture_size) {
    ironquay::Messages messages;
    // A Dictionary copy shares its contents, so textures the bake fetches appear in the script's
    // image_cache despite the const.
    const Ref<Image> image = ironquay::bake_tile_albedo(data, image_cache, extracted_dir, texture_size, messages);
    ironquay::emit(messages);
    return image;
}

Dictionary ADTBaker::get_splat_maps(const Dictionary &data) {
    ironquay::Messages messages;
    const Dictionary maps = ironquay::splat_maps(data, messages);
    ironquay::emit(messages);
    return maps;
}

} // namespace godot
