#pragma once
// Liquids of one map chunk, read from the tile's MH2O table.
#include "common/byte_reader.h"
#include "common/engine.h"

namespace ironquay {

// The liquid instances of the map chunk at header index (index_x, index_y) as dictionaries, in stored
// order. An empty span stands for a tile without MH2O. Instances that do not fit are left out.
godot::Array read_chunk_liquids(const ByteSpan &mh2o, uint32_t index_x, uint32_t index_y);

} // namespace ironquay
