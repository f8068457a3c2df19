/*
 * Sorts a tile's top-level chunks by tag in one walk, leaving their payloads undecoded, and turns
 * name blocks into string lists. One reader takes names back to back; the other looks each up
 * through a table of byte offsets.
 */
#include "terrain/tile_chunks.h"

#include "common/chunks.h"
#include "common/engine_text.h"
#include "common/map_geometry.h"

namespace ironquay {

namespace {

constexpr size_t kNameOffsetSize = 4;
constexpr size_t kMaxReferencedNameBytes = 1024;

} // namespace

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

godot::PackedStringArray read_name_list(const ByteSpan &block) {
    godot::PackedStringArray names;
    uint64_t p = 0;
    while (p < block.size) {
        const size_t length = name_length(block, p);
        names.push_back(read_name(block, p, length));
        // The extra one steps over the NUL, so even an empty name moves p forward and the loop
        // ends. The four bytes a, NUL, NUL, b give "a", "" and "b", and p finishes at 5.
        p += length + 1;
    }
    return names;
}

godot::PackedStringArray read_names_by_offset(const ByteSpan &names, const ByteSpan &offsets) {
    godot::PackedStringArray result;
    // Without a name block the result has no entries, not one empty name per offset.
    if (names.empty() || offsets.empty()) return result;
    const size_t count = offsets.size / kNameOffsetSize;
    // Resizing up front leaves an empty string in each slot that the loop skips.
    result.resize(static_cast<int64_t>(count));
    for (size_t k = 0; k < count; ++k) {
        const uint32_t offset = read_u32(offsets, k * kNameOffsetSize);
        if (offset >= names.size) continue;
        result.set(static_cast<int64_t>(k), read_name(names, offset, kMaxReferencedNameBytes));
    }
    return result;
}

} // namespace ironquay
