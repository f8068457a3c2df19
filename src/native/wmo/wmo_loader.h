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

    // One {"index", look…, "arrays"} per batch of the group with triangles, wound for the engine; empty
    // (reported) for a dictionary that is not a world object or a group that is out of range or unread.
    Array get_group_surfaces(const Dictionary &object, int32_t group);
    // {"material_id", "arrays"} of the group's liquid, {} when it has none (reported only for bad input).
    Dictionary get_group_liquid_surface(const Dictionary &object, int32_t group);
};

} // namespace godot
