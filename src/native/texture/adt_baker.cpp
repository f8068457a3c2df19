/*
 * Exposes the albedo bake to scripts and emits the messages it gathered.
 */
#include "texture/adt_baker.h"

#include "common/emit_messages.h"
#include "texture/albedo_bake.h"

namespace godot {

void ADTBaker::_bind_methods() {
    ClassDB::bind_method(D_METHOD("bake_tile_albedo", "data", "image_cache", "extracted_dir", "texture_size"),
                         &ADTBaker::bake_tile_albedo);
}

Ref<Image> ADTBaker::bake_tile_albedo(const Dictionary &data, const Dictionary &image_cache,
                                      const String &extracted_dir, int32_t texture_size) {
    ironquay::Messages messages;
    // Dictionary copies share storage, so newly decoded textures land in the caller's image_cache
    // despite the const.
    const Ref<Image> image = ironquay::bake_tile_albedo(data, image_cache, extracted_dir, texture_size, messages);
    // Reached with a null image too, so an oversized texture_size still reports its error.
    ironquay::emit(messages);
    return image;
}

} // namespace godot
