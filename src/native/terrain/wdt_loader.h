#pragma once
// WDTLoader: the engine-facing shell over parse_wdt, from a file path or from bytes the script holds.
#include "common/engine.h"

namespace godot {

class WDTLoader : public RefCounted {
    GDCLASS(WDTLoader, RefCounted)

protected:
    static void _bind_methods();

public:
    // Empty when the file cannot be read (a warning); otherwise the map definition and its warnings.
    Dictionary load_wdt(const String &path);
    // Empty for an empty array, quietly; otherwise as load_wdt.
    Dictionary load_wdt_from_bytes(const PackedByteArray &bytes);
};

} // namespace godot
