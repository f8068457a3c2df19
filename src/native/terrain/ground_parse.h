#pragma once
// The direct ground path: a terrain tile's bytes straight to the surface arrays of its ground and liquids,
// with its names and placements, for code that only draws the tile; no per-chunk dictionary is made.
#include "common/byte_reader.h"
#include "common/engine.h"

namespace ironquay {

// "ground" (what ADTLoader.get_ground_mesh_arrays gives for the tile's dictionary: an empty Array when no
// chunk has ground), "liquids" (what get_liquid_surfaces gives), then "textures", "m2_names", "wmo_names",
// "m2_placements" and "wmo_placements" as parse_adt gives them. Has nothing to report.
godot::Dictionary parse_ground(const ByteSpan &data);

} // namespace ironquay
