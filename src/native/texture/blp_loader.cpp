/*
 * Gives scripts decoded images or still-compressed DXT blocks, from a path or from bytes. The work
 * is done by free functions in ironquay, and no state is kept between calls. Where failures are
 * reported, they are first collected in a local message list, which must be emitted before
 * returning.
 */
#include "texture/blp_loader.h"

#include "common/emit_messages.h"
#include "common/read_whole_file.h"
#include "common/engine_text.h"
#include "texture/blp_blocks.h"
#include "texture/blp_decode.h"
#include "texture/blp_file.h"

namespace godot {

void BLPLoader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_image", "path"), &BLPLoader::load_image);
    ClassDB::bind_method(D_METHOD("load_image_from_bytes", "bytes"), &BLPLoader::load_image_from_bytes);
    ClassDB::bind_method(D_METHOD("load_compressed_image", "path"), &BLPLoader::load_compressed_image);
    ClassDB::bind_method(D_METHOD("load_compressed_image_from_bytes", "bytes"),
                         &BLPLoader::load_compressed_image_from_bytes);
}

Ref<Image> BLPLoader::load_image(const String &path) {
    ironquay::Messages messages;
    const Ref<Image> image = ironquay::read_blp_file(path, messages);
    // read_blp_file only collects its error, so without this call an unreadable file would give
    // null with no report.
    ironquay::emit(messages);
    return image;
}

Ref<Image> BLPLoader::load_image_from_bytes(const PackedByteArray &bytes) {
    if (bytes.is_empty()) return Ref<Image>();
    return ironquay::decode_blp(ironquay::span_of(bytes));
}

Ref<Image> BLPLoader::load_compressed_image(const String &path) {
    ironquay::Messages messages;
    PackedByteArray bytes = ironquay::read_whole_file(path);
    Ref<Image> image;
    // An empty result counts as a failed read, so a zero-length file is also reported as
    // unreadable.
    if (bytes.is_empty()) {
        ironquay::add_message(messages, ironquay::Channel::error, "BLPLoader: cannot read " + ironquay::utf8_of(path));
    } else {
        const ironquay::BlpBlocks blocks = ironquay::take_blp_blocks(bytes);
        ironquay::add_blocks_failure(messages, blocks, ironquay::utf8_of(path));
        image = blocks.image;
    }
    // Both branches end here; an early return above would drop their messages.
    ironquay::emit(messages);
    return image;
}

Ref<Image> BLPLoader::load_compressed_image_from_bytes(const PackedByteArray &bytes) {
    ironquay::Messages messages;
    const ironquay::BlpBlocks blocks = ironquay::copy_blp_blocks(ironquay::span_of(bytes));
    // There is no file to name here, so the path is left empty.
    ironquay::add_blocks_failure(messages, blocks, std::string());
    ironquay::emit(messages);
    return blocks.image;
}

} // namespace godot
