#include "terrain/adt_parse.h"

#include "common/engine_text.h"
#include "common/map_geometry.h"
#include "terrain/map_chunk.h"
#include "terrain/placements.h"
#include "terrain/terrain_keys.h"
#include "terrain/tile_chunks.h"

namespace ironquay {

godot::Dictionary parse_adt(const ByteSpan &data) {
    const TileChunks tile = find_tile_chunks(data);
    const TerrainKeys keys;
    godot::Dictionary result;
    result.set("textures", read_name_list(tile.textures));
    result.set("m2_names", read_names_by_offset(tile.model_names, tile.model_ids));
    result.set("wmo_names", read_names_by_offset(tile.object_names, tile.object_ids));
    result.set("m2_placements", read_model_placements(tile.model_placements, keys));
    result.set("wmo_placements", read_object_placements(tile.object_placements, keys));

    // A record too short for the map-chunk header keeps its place as an empty dictionary, so entry j
    // always stands for the j-th MCNK of the file.
    LiquidBudget liquid_budget = LiquidBudget::for_payload(tile.liquids);
    godot::Array chunks;
    chunks.resize(static_cast<int64_t>(tile.map_chunks.size()));
    for (size_t j = 0; j < tile.map_chunks.size(); ++j) {
        const ByteSpan &record = tile.map_chunks[j];
        chunks[static_cast<int64_t>(j)] = record.size < kMapChunkHeaderSize
                                              ? godot::Dictionary()
                                              : parse_map_chunk(record, tile.liquids, keys, liquid_budget);
    }
    result.set("chunks", chunks);
    return result;
}

} // namespace ironquay
