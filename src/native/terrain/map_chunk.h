#pragma once
// One map chunk (MCNK) of a terrain tile: grid position, origin, heights, normals, holes, texture layers,
// alpha maps and liquids.
#include "common/byte_reader.h"
#include "common/engine.h"
#include "terrain/liquids.h"
#include "terrain/terrain_keys.h"

namespace ironquay {

constexpr size_t kMapChunkHeaderSize = 128;
constexpr size_t kMapChunkVertices = 145; // 9 x 9 outer and 8 x 8 inner vertices

// `mcnk` is the MCNK payload (at least 128 bytes), `mh2o` the tile's MH2O payload (empty when the tile
// has none). Sub-chunks are read in place through the header's offsets; a bad offset leaves only its
// own key empty. The tile reader shares its keys and one liquid budget across all of its map chunks.
godot::Dictionary parse_map_chunk(const ByteSpan &mcnk, const ByteSpan &mh2o, const TerrainKeys &keys,
                                  LiquidBudget &liquid_budget);

} // namespace ironquay
