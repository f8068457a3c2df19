#pragma once
// ADT terrain tiles: texture and object name lists, model and world-object placements, and one
// dictionary per map chunk.
#include "common/byte_reader.h"
#include "common/engine.h"

namespace ironquay {

// The tile's "textures", "m2_names", "wmo_names", "m2_placements", "wmo_placements" and "chunks", in
// that order. Has nothing to report: whatever does not fit is left out.
godot::Dictionary parse_adt(const ByteSpan &data);

} // namespace ironquay
