#pragma once
// BLPLoader: the engine-facing shell over decode_blp and copy_blp_blocks, from a file path or from bytes the script holds.
#include "common/engine.h"

namespace godot {

class BLPLoader : public RefCounted {
    GDCLASS(BLPLoader, RefCounted)

protected:
    static void _bind_methods();

public:
    // Null when the file cannot be read (reported) or does not decode (silent).
    Ref<Image> load_image(const String &path);
    // Null for an empty array or data that does not decode; reports nothing.
    Ref<Image> load_image_from_bytes(const PackedByteArray &bytes);
    // The file's DXT blocks undecoded (copy_blp_blocks); null with its message when there are none to give.
    Ref<Image> load_compressed_image(const String &path);
    Ref<Image> load_compressed_image_from_bytes(const PackedByteArray &bytes);
};

} // namespace godot
