#include "terrain/adt_parse.h"

#include "common/chunks.h"
#include "common/engine_text.h"
#include "common/map_geometry.h"
#include "terrain/map_chunk.h"
#include "terrain/placements.h"
#include "terrain/terrain_keys.h"

#include <vector>

namespace ironquay {

namespace {

constexpr size_t kNameOffsetSize = 4;
constexpr size_t kMaxReferencedNameBytes = 1024;

// Payloads of the tile-level chunks, each the last occurrence in the file.
struct TileChunks {
    ByteSpan textures, model_names, model_ids, object_names, object_ids, model_placements,
        object_placements, liquids;
    std::vector<ByteSpan> map_chunks;
};

TileChunks find_tile_chunks(const ByteSpan &data) {
    TileChunks tile;
    tile.map_chunks.reserve(kMapChunksPerTile);
    walk_chunks(data, [&tile](const Chunk &chunk) {
        switch (chunk.tag) {
        case chunk_tag("MTEX"): tile.textures = chunk.payload; break;
        case chunk_tag("MMDX"): tile.model_names = chunk.payload; break;
        case chunk_tag("MMID"): tile.model_ids = chunk.payload; break;
        case chunk_tag("MWMO"): tile.object_names = chunk.payload; break;
        case chunk_tag("MWID"): tile.object_ids = chunk.payload; break;
        case chunk_tag("MDDF"): tile.model_placements = chunk.payload; break;
        case chunk_tag("MODF"): tile.object_placements = chunk.payload; break;
        case chunk_tag("MH2O"): tile.liquids = chunk.payload; break;
        case chunk_tag("MCNK"): tile.map_chunks.push_back(chunk.payload); break;
        default: break;
        }
    });
    return tile;
}

// Every name of the block in sequence; consecutive NULs give empty names, and a last name without a
// NUL ends with the block.
godot::PackedStringArray read_name_list(const ByteSpan &block) {
    godot::PackedStringArray names;
    uint64_t p = 0;
    while (p < block.size) {
        const size_t length = name_length(block, p);
        names.push_back(read_name(block, p, length));
        p += length + 1;
    }
    return names;
}

// One name per 32-bit offset; an offset outside the name block gives an empty name so that later
// entries keep their ids. Offsets may point anywhere, many of them into one long stretch without a NUL,
// so each name is cut at kMaxReferencedNameBytes: otherwise tens of kilobytes of offsets would turn into
// gigabytes of strings. Real names are file paths, far shorter.
godot::PackedStringArray read_names_by_offset(const ByteSpan &names, const ByteSpan &offsets) {
    godot::PackedStringArray result;
    if (names.empty() || offsets.empty()) return result;
    const size_t count = offsets.size / kNameOffsetSize;
    result.resize(static_cast<int64_t>(count));
    for (size_t k = 0; k < count; ++k) {
        const uint32_t offset = read_u32(offsets, k * kNameOffsetSize);
        if (offset >= names.size) continue;
        result.set(static_cast<int64_t>(k), read_name(names, offset, kMaxReferencedNameBytes));
    }
    return result;
}

} // namespace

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
