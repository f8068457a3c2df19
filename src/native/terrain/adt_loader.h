#pragma once
// ADT terrain tiles: texture and object name lists, model and world-object placements, and one
// dictionary per map chunk.
#include "common/byte_reader.h"
#include "common/engine.h"

namespace ironquay {

// Fills `result` with "textures", "m2_names", "wmo_names", "m2_placements", "wmo_placements" and
// "chunks", in that order. Never reports: whatever does not fit is left out.
void parse_adt(const ByteSpan &data, godot::Dictionary &result);

} // namespace ironquay

namespace godot {

class ADTLoader : public RefCounted {
    GDCLASS(ADTLoader, RefCounted)

protected:
    static void _bind_methods();

public:
    Dictionary load_adt(const String &path);
    Dictionary load_adt_from_bytes(const PackedByteArray &bytes);
};

} // namespace godot
