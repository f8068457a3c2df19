/*
 * Script-facing BLP loading: both entry points end in the same decoder, but only the path one goes
 * through read_blp_file and so has messages to emit.
 */
#include "texture/blp_loader.h"

#include "common/emit_messages.h"
#include "common/read_whole_file.h"
#include "texture/blp_decode.h"
#include "texture/blp_file.h"

namespace godot {

void BLPLoader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_image", "path"), &BLPLoader::load_image);
    ClassDB::bind_method(D_METHOD("load_image_from_bytes", "bytes"), &BLPLoader::load_image_from_bytes);
}

Ref<Image> BLPLoader::load_image(const String &path) {
    ironquay::Messages messages;
    const Ref<Image> image = ironquay::read_blp_file(path, messages);
    // Runs before the return even for a null image, since an unreadable file gives both null and a
    // message.
    ironquay::emit(messages);
    return image;
}

Ref<Image> BLPLoader::load_image_from_bytes(const PackedByteArray &bytes) {
    if (bytes.is_empty()) return Ref<Image>();
    return ironquay::decode_blp(ironquay::span_of(bytes));
}

} // namespace godot
