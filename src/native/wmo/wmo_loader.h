#pragma once
// WMOLoader: world objects from a root file and its group files, from disk or from byte arrays.
#include "common/engine.h"

#include <cstdint>

namespace ironquay {

// Objects with more groups than this are refused by load_wmo: the count comes straight from the file
// and each group costs a file lookup.
constexpr uint32_t kWmoMaxGroupCount = 65536;

// The file name of group index next to the root at root_path: the root's name without a lower-case
// ".wmo", then "_%03u.wmo".
godot::String wmo_group_path(const godot::String &root_path, uint32_t index);

} // namespace ironquay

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
