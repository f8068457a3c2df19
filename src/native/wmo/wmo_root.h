#pragma once
// The WMO root file: texture names, materials, doodad sets and doodad placements.
#include "common/byte_reader.h"
#include "common/engine.h"
#include "wmo/wmo_keys.h"

#include <cstdint>

namespace ironquay {

constexpr size_t kWmoMaterialSize = 64;
constexpr size_t kWmoDoodadSetSize = 32;
constexpr size_t kWmoDoodadSize = 40;
constexpr size_t kWmoHeaderMinSize = 64;

// The root dictionary ("textures", "materials", "doodad_sets", "doodad_placements"); empty for empty input.
// keys: the object's, when the root and its groups are parsed one after another.
godot::Dictionary parse_wmo_root(const ByteSpan &bytes, const WmoKeys &keys = WmoKeys());

// The group count of the root's first MOHD chunk; 0 when there is none or it is shorter than a header.
uint32_t wmo_group_count(const ByteSpan &bytes);

} // namespace ironquay
