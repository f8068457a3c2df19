#pragma once
// Liquids of one map chunk, read from the tile's MH2O table.
#include "common/byte_reader.h"
#include "common/engine.h"
#include "terrain/terrain_keys.h"

namespace ironquay {

// The MH2O payload starts with one 12-byte entry per map chunk, row by row; an entry points at that
// chunk's 24-byte liquid instance records. Offsets count from the start of the payload.
constexpr size_t kLiquidEntrySize = 12;
constexpr size_t kLiquidInstanceSize = 24;

// How many liquid instances a whole tile may still yield. In a well-formed MH2O every instance record is
// its own 24 bytes of the payload, so a tile never holds more than payload size / 24 of them; a crafted
// table that points every chunk at the same records would otherwise multiply them by every map chunk.
struct LiquidBudget {
    uint64_t remaining = 0;
    static LiquidBudget for_payload(const ByteSpan &mh2o) { return LiquidBudget{mh2o.size / kLiquidInstanceSize}; }
};

// The liquid instances of the map chunk at header index (index_x, index_y) as dictionaries, in stored
// order. An empty span stands for a tile without MH2O. Instances that do not fit are left out; each one
// appended is drawn from the tile's budget, and once it is spent no more are read.
godot::Array read_chunk_liquids(const ByteSpan &mh2o, uint32_t index_x, uint32_t index_y, const TerrainKeys &keys,
                                LiquidBudget &budget);

} // namespace ironquay
