#pragma once
// ADTLoader: the engine-facing shell over parse_adt, from a file path or from bytes the script holds.
#include "common/engine.h"

namespace godot {

class ADTLoader : public RefCounted {
    GDCLASS(ADTLoader, RefCounted)

protected:
    static void _bind_methods();

public:
    // Empty when the file cannot be read (reported).
    Dictionary load_adt(const String &path);
    // Empty for an empty array; reports nothing.
    Dictionary load_adt_from_bytes(const PackedByteArray &bytes);
};

} // namespace godot
