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

constexpr int64_t kLiquidMaskBytes = 64;   // one a cell of the chunk's 8 × 8
constexpr int64_t kLiquidHeightCount = 81; // 9 × 9 surface heights

// One liquid instance in plain values: its record's fields and its cells and heights over the whole chunk.
struct LiquidInstance {
    uint16_t liquid_id = 0;
    uint16_t vertex_format = 0;
    float min_height = 0, max_height = 0;
    uint32_t x_offset = 0, y_offset = 0, width = 0, height = 0;
    uint8_t mask[kLiquidMaskBytes];      // 255 where the instance covers the cell, else 0
    float heights[kLiquidHeightCount]; // clamped to [min_height, max_height]; min_height where none stored
};

// Reads the instance record at `record` of the payload; false when the instance must be left out.
bool read_liquid_instance(const ByteSpan &mh2o, uint64_t record, LiquidInstance &out);

// Where a map chunk's instance records lie in the payload; count 0 when the table names none that fit.
struct LiquidRecords {
    uint64_t offset = 0;
    uint64_t count = 0;
};
LiquidRecords chunk_liquid_records(const ByteSpan &mh2o, uint32_t index_x, uint32_t index_y);

// Calls use(instance) for each instance of the map chunk at header index (index_x, index_y) that fits, in
// stored order, each drawn from the tile's budget; once it is spent no more are read.
template <typename Use>
void for_each_chunk_liquid(const ByteSpan &mh2o, uint32_t index_x, uint32_t index_y, LiquidBudget &budget, Use &&use) {
    const LiquidRecords records = chunk_liquid_records(mh2o, index_x, index_y);
    LiquidInstance instance;
    for (uint64_t k = 0; k < records.count && budget.remaining > 0; ++k) {
        if (read_liquid_instance(mh2o, records.offset + k * kLiquidInstanceSize, instance)) {
            use(instance);
            --budget.remaining;
        }
    }
}

// The liquid instances of the map chunk at header index (index_x, index_y) as dictionaries, in stored
// order. An empty span stands for a tile without MH2O. Instances that do not fit are left out; each one
// appended is drawn from the tile's budget, and once it is spent no more are read.
godot::Array read_chunk_liquids(const ByteSpan &mh2o, uint32_t index_x, uint32_t index_y, const TerrainKeys &keys,
                                LiquidBudget &budget);

} // namespace ironquay
