#pragma once
// WDT map definitions: which tiles exist, the map's header flags and its global world object.
#include "common/byte_reader.h"
#include "common/diagnostics.h"
#include "common/engine.h"

namespace ironquay {

// The map definition in data. Every problem adds a warning to messages, in the order met, and the
// parse goes on; any input yields "version", "flags", "has_global_wmo", "big_alpha",
// "sort_by_size_class" and "tiles", after "global_wmo_name" and "global_wmo_placement" when present.
godot::Dictionary parse_wdt(const ByteSpan &data, Messages &messages);

} // namespace ironquay
