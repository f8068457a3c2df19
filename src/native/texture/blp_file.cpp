/*
 * Reads a file whole and decodes it as BLP; an empty read counts as unreadable and is the one
 * failure reported here.
 */
#include "texture/blp_file.h"

#include "common/engine_text.h"
#include "common/read_whole_file.h"
#include "texture/blp_decode.h"

namespace ironquay {

godot::Ref<godot::Image> read_blp_file(const godot::String &path, Messages &messages) {
    const godot::PackedByteArray bytes = read_whole_file(path);
    if (bytes.is_empty()) {
        add_message(messages, Channel::error, "BLPLoader: cannot read " + utf8_of(path));
        return godot::Ref<godot::Image>();
    }
    return decode_blp(span_of(bytes));
}

} // namespace ironquay
