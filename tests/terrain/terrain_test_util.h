#pragma once
// Reading one map chunk or one chunk's liquids the way the tile reader does, with a tile's keys and a
// fresh liquid budget.
#include "support/engine_values.h"
#include "terrain/liquids.h"
#include "terrain/map_chunk.h"
#include "terrain/terrain_keys.h"

namespace ironquay::testing {

inline godot::Dictionary parse_chunk(const Bytes &mcnk, const Bytes &mh2o = {}) {
    const TerrainKeys keys;
    LiquidBudget budget = LiquidBudget::for_payload(span(mh2o));
    return parse_map_chunk(span(mcnk), span(mh2o), keys, budget);
}

inline godot::Array chunk_liquids(const ByteSpan &mh2o, uint32_t index_x, uint32_t index_y) {
    const TerrainKeys keys;
    LiquidBudget budget = LiquidBudget::for_payload(mh2o);
    return read_chunk_liquids(mh2o, index_x, index_y, keys, budget);
}

} // namespace ironquay::testing
