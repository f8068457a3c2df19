#pragma once
// A WMO group file: geometry, render batches and an optional liquid surface.
#include "common/byte_reader.h"
#include "common/engine.h"
#include "wmo/wmo_keys.h"

namespace ironquay {

constexpr size_t kWmoGroupHeaderSize = 68;
constexpr size_t kWmoLiquidHeaderSize = 30;
// Liquid cells are a fixed 25/6 units wide; the file does not store it.
constexpr float kWmoLiquidUnitSize = 25.0f / 6.0f;

// The group dictionary ("liquid" when present, then "vertices", "normals", "uvs", "colors", "indices",
// "batches"); empty when the file has no usable MOGP chunk.
// keys: the object's, when the root and its groups are parsed one after another.
godot::Dictionary parse_wmo_group(const ByteSpan &bytes, const WmoKeys &keys = WmoKeys());

// A group file carries its geometry in a top-level MOGP chunk; a root file has none.
bool is_wmo_group(const ByteSpan &bytes);

} // namespace ironquay
