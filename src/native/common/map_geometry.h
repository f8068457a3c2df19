#pragma once
// The world map's fixed geometry, shared by terrain tiles, map definitions and the baker.
#include <cstddef>
#include <cstdint>

namespace ironquay {

// A map is 64 x 64 tiles; map coordinates run from its centre, 32 tiles of 533.3333 units each way.
constexpr int kTilesPerSide = 64;
constexpr float kTileSize = 533.33333f;
constexpr float kMapHalfExtent = 17066.666f;

// A tile is 16 x 16 map chunks.
constexpr int kChunksPerSide = 16;
constexpr size_t kMapChunksPerTile = kChunksPerSide * kChunksPerSide;
constexpr float kChunkSize = kTileSize / kChunksPerSide;

// Each texture layer above a chunk's first is weighted by a 64 x 64 alpha map of one byte a cell.
constexpr size_t kAlphaMapSide = 64;
constexpr size_t kAlphaMapBytes = kAlphaMapSide * kAlphaMapSide;
constexpr size_t kAlpha4BitBytes = kAlphaMapBytes / 2;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kHalfPi = 1.5707964f;

} // namespace ironquay
