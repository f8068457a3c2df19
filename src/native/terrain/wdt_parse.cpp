/*
 * Builds the dictionary of a map definition in one walk over its chunks. Each known chunk is
 * size-checked before it is read, and one that is too short leaves its defaults or keys untouched.
 * The flags are split into booleans only after the walk, so the result does not depend on where
 * the header chunk stands.
 */
#include "terrain/wdt_parse.h"

#include <string>

#include "common/chunks.h"
#include "common/engine_text.h"
#include "common/map_geometry.h"
#include "terrain/placements.h"
#include "terrain/terrain_keys.h"

namespace ironquay {
namespace {

constexpr uint64_t kVersionMinSize = 4;
constexpr uint64_t kHeaderMinSize = 32;
constexpr uint64_t kTileEntrySize = 8;
constexpr uint64_t kMainMinSize = kTilesPerSide * kTilesPerSide * kTileEntrySize; // 32768

constexpr int32_t kFlagGlobalWmo = 0x1;
constexpr int32_t kFlagBigAlpha = 0x4;
constexpr int32_t kFlagSortBySizeClass = 0x8;
constexpr uint32_t kTileExists = 0x1;

void read_tiles(const ByteSpan &main, const TerrainKeys &keys, godot::Array &tiles) {
    for (int y = 0; y < kTilesPerSide; ++y) {
        for (int x = 0; x < kTilesPerSide; ++x) {
            // Entries are stored row by row, so x = 3, y = 2 is entry 131, at byte 1048.
            const uint64_t entry = (uint64_t(y) * kTilesPerSide + x) * kTileEntrySize;
            const uint32_t flags = read_u32(main, entry);
            if (!(flags & kTileExists)) continue;
            godot::Dictionary tile;
            tile.set(keys.x, int64_t(x));
            tile.set(keys.y, int64_t(y));
            // Passing through int32_t keeps the sign: flags with the top bit set come out
            // negative, like the header flags.
            tile.set(keys.flags, int64_t(int32_t(flags)));
            tiles.push_back(tile);
        }
    }
}

} // namespace

godot::Dictionary parse_wdt(const ByteSpan &data, Messages &messages) {
    const TerrainKeys keys;
    godot::Dictionary result;
    int32_t version = 0;
    int32_t flags = 0;
    bool header_seen = false;
    godot::Array tiles;

    walk_chunks(data, [&](const Chunk &chunk) {
        const uint64_t size = chunk.payload.size;
        switch (chunk.tag) {
        case chunk_tag("MVER"):
            if (size >= kVersionMinSize) version = read_i32(chunk.payload, 0);
            break;
        case chunk_tag("MPHD"):
            if (size >= kHeaderMinSize) {
                flags = read_i32(chunk.payload, 0);
                header_seen = true;
            }
            break;
        case chunk_tag("MAIN"):
            if (size >= kMainMinSize) {
                read_tiles(chunk.payload, keys, tiles);
            } else {
                add_message(messages, Channel::warning, "WDTLoader: MAIN chunk too small: " + std::to_string(size));
            }
            break;
        case chunk_tag("MWMO"):
            // This key and global_wmo_placement exist only when their chunks hold enough data, so
            // a reader must test for them.
            if (size >= 1) result["global_wmo_name"] = read_name(chunk.payload, 0);
            break;
        case chunk_tag("MODF"):
            if (size >= kObjectPlacementSize) {
                result["global_wmo_placement"] = read_map_object_placement(chunk.payload, keys);
            }
            break;
        default:
            break;
        }
    });

    // A header chunk under 32 bytes also counts as missing; flags then stay 0 and the three
    // booleans below are false.
    if (!header_seen) add_message(messages, Channel::warning, "WDTLoader: MPHD chunk missing");

    result["version"] = version;
    result["flags"] = flags;
    // Flags of 5, for example, set has_global_wmo and big_alpha but not sort_by_size_class.
    result["has_global_wmo"] = (flags & kFlagGlobalWmo) != 0;
    result["big_alpha"] = (flags & kFlagBigAlpha) != 0;
    result["sort_by_size_class"] = (flags & kFlagSortBySizeClass) != 0;
    result["tiles"] = tiles;
    return result;
}

} // namespace ironquay
