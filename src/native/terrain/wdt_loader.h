#pragma once
// WDT map definitions: which tiles exist, the map's header flags and its global world object.
#include "common/byte_reader.h"
#include "common/engine.h"

namespace ironquay {

// Fills result with the map definition in data. Every problem goes to the warning log and the parse
// goes on; any non-empty input yields the six fixed keys.
void parse_wdt(const ByteSpan &data, godot::Dictionary &result);

} // namespace ironquay

namespace godot {

class WDTLoader : public RefCounted {
    GDCLASS(WDTLoader, RefCounted)

protected:
    static void _bind_methods();

public:
    Dictionary load_wdt(const String &path);
    Dictionary load_wdt_from_bytes(const PackedByteArray &bytes);
};

} // namespace godot
