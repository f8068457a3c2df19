#pragma once
// Placement records: models (MDDF, 36 bytes) and world objects (MODF, 64 bytes) of terrain tiles, and
// the one global world object of a map definition, stored in the same 64-byte record.
#include "common/byte_reader.h"
#include "common/engine.h"
#include "terrain/terrain_keys.h"

namespace ironquay {

constexpr size_t kModelPlacementSize = 36;
constexpr size_t kObjectPlacementSize = 64;

// One dictionary per whole model record of block: position as stored, rotation in radians, scale as
// stored over 1024. Bytes past the last whole record are ignored.
godot::Array read_model_placements(const ByteSpan &block, const TerrainKeys &keys);

// One dictionary per whole world-object record of block, position as stored and scale 1.
godot::Array read_object_placements(const ByteSpan &block, const TerrainKeys &keys);

// The world-object record at the start of record (at least kObjectPlacementSize bytes) as a map
// definition gives it: position from the map's corner to its centre in engine axes, no scale.
godot::Dictionary read_map_object_placement(const ByteSpan &record, const TerrainKeys &keys);

} // namespace ironquay
