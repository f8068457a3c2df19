#pragma once
// One map chunk (MCNK) of a terrain tile: grid position, origin, heights, normals, holes, texture layers,
// alpha maps and liquids.
#include "common/byte_reader.h"
#include "common/engine.h"
#include "terrain/liquids.h"

namespace ironquay {

constexpr size_t kMapChunkHeaderSize = 128;
constexpr size_t kMapChunkVertices = 145; // 9 x 9 outer and 8 x 8 inner vertices

// Keys of the chunk and layer dictionaries, made once per tile: an engine string built for every insertion
// cost more than reading the chunk's own fields.
struct MapChunkKeys {
    godot::Variant index_x = "index_x", index_y = "index_y", origin = "origin", heights = "heights",
                   normals = "normals", holes = "holes", layers = "layers", alpha_maps = "alpha_maps",
                   liquids = "liquids";
    godot::Variant texture_id = "texture_id", flags = "flags", effect_id = "effect_id",
                   alpha_offset = "alpha_offset";
};

// `mcnk` is the MCNK payload (at least 128 bytes), `mh2o` the tile's MH2O payload (empty when the tile
// has none). Sub-chunks are read in place through the header's offsets; a bad offset leaves only its
// own key empty.
godot::Dictionary parse_map_chunk(const ByteSpan &mcnk, const ByteSpan &mh2o);
// The tile reader shares its keys and one liquid budget across all of its map chunks.
godot::Dictionary parse_map_chunk(const ByteSpan &mcnk, const ByteSpan &mh2o, const MapChunkKeys &keys,
                                  LiquidBudget &liquid_budget);

} // namespace ironquay
