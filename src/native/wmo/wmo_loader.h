#pragma once
// WMOLoader: world objects from a root file and its group files, from disk or from byte arrays.
#include "common/engine.h"

namespace godot {

class WMOLoader : public RefCounted {
    GDCLASS(WMOLoader, RefCounted)

protected:
    static void _bind_methods();

public:
    Dictionary load_wmo(const String &path);
    Dictionary load_root(const String &path);
    Dictionary load_group(const String &path);
    Dictionary load_wmo_from_bytes(const PackedByteArray &root_bytes, const Array &group_bytes_array);
};

} // namespace godot
