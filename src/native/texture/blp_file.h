#pragma once
// A BLP texture read from a file and decoded, for BLPLoader and for the terrain bake's layer textures.
#include "common/diagnostics.h"
#include "common/engine.h"

namespace ironquay {

// The decoded file at path (UTF-8 on disk), or null: a file that cannot be read adds the error
// "BLPLoader: cannot read <path>" to messages, one that does not decode adds nothing.
godot::Ref<godot::Image> read_blp_file(const godot::String &path, Messages &messages);

} // namespace ironquay
