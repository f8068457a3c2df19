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

// A map chunk header's fields and the places of its sub-chunks, read in place from an MCNK payload of at
// least 128 bytes. A sub-chunk whose offset or size does not fit is an empty span.
struct MapChunkView {
    uint32_t flags = 0;
    int32_t index_x = 0, index_y = 0;
    godot::Vector3 origin; // engine axes
    uint16_t holes = 0;
    ByteSpan heights;       // kMapChunkVertices floats
    ByteSpan normals;       // kMapChunkVertices × 3 signed bytes
    ByteSpan layer_records; // whole 16-byte layer records
    bool has_alpha = false;
    ByteSpan alpha; // the MCAL data when has_alpha
};
MapChunkView view_map_chunk(const ByteSpan &mcnk);

// The kMapChunkVertices stored normals at `in` (three bytes each) as unit vectors in engine axes.
void decode_normals(const uint8_t *in, godot::Vector3 *out);

// `mcnk` is the MCNK payload (at least 128 bytes), `mh2o` the tile's MH2O payload (empty when the tile
// has none). Sub-chunks are read in place through the header's offsets; a bad offset leaves only its
// own key empty. The tile reader shares its keys and one liquid budget across all of its map chunks.
godot::Dictionary parse_map_chunk(const ByteSpan &mcnk, const ByteSpan &mh2o, const TerrainKeys &keys,
                                  LiquidBudget &liquid_budget);

} // namespace ironquay
