/*
 * Hands a callback the texture ids and alpha maps of a tile, one chunk at a time.
 * for_each_chunk_layers picks the source: a chunk list goes to from_dictionaries, raw tile bytes
 * are walked again by from_bytes. Both fill a fresh ChunkTextureLayers per chunk, cap its layers
 * at kChunkLayerSlots and line the alpha maps up with their layers, so the callback handles one
 * shape whichever form the tile has.
 */
#include "terrain/chunk_layers.h"

#include "common/read_whole_file.h"
#include "terrain/alpha_maps.h"
#include "terrain/map_chunk.h"
#include "terrain/tile_chunks.h"

#include <algorithm>

namespace ironquay {

using namespace godot;

namespace {

void from_dictionaries(const Array &chunks, const std::function<void(const ChunkTextureLayers &)> &use) {
    // Keys looked up in every chunk, made once per walk.
    const String key_index_x("index_x"), key_index_y("index_y"), key_layers("layers"), key_alpha_maps("alpha_maps"),
        key_texture_id("texture_id");
    for (int64_t i = 0; i < chunks.size(); ++i) {
        const Dictionary chunk = chunks[i];
        if (chunk.is_empty()) continue;
        // Made anew for each chunk, so a chunk with fewer layers keeps -1 and empty maps in its
        // unused slots instead of the previous chunk's values.
        ChunkTextureLayers out;
        out.index_x = chunk.get(key_index_x, int64_t(-1));
        out.index_y = chunk.get(key_index_y, int64_t(-1));
        const Array layers = chunk.get(key_layers, Variant());
        // A chunk listing six layers gives a count of 4; the last two are ignored.
        out.count = int(std::min<int64_t>(layers.size(), kChunkLayerSlots));
        for (int j = 0; j < out.count; ++j) {
            const Dictionary layer = layers[j];
            out.texture_id[j] = layer.get(key_texture_id, int64_t(-1));
        }
        const Array alpha_maps = chunk.get(key_alpha_maps, Variant());
        // The base layer has no map, so the list starts at layer 1: with three layers, maps 0 and
        // 1 go to alpha[1] and alpha[2], and alpha[0] stays empty.
        for (int k = 1; k < out.count && k - 1 < alpha_maps.size(); ++k) out.alpha[k] = alpha_maps[k - 1];
        use(out);
    }
}

void from_bytes(const ByteSpan &data, const std::function<void(const ChunkTextureLayers &)> &use) {
    const TileChunks tile = find_tile_chunks(data);
    for (const ByteSpan &record : tile.map_chunks) {
        // The tile dictionary keeps such a record as an empty entry.
        if (record.size < kMapChunkHeaderSize) continue;
        const MapChunkView v = view_map_chunk(record);
        ChunkTextureLayers out;
        out.index_x = v.index_x;
        out.index_y = v.index_y;
        const size_t layers = count_records(v.layer_records, 0, kLayerRecordSize);
        out.count = int(std::min<size_t>(layers, kChunkLayerSlots));
        for (int j = 0; j < out.count; ++j) {
            out.texture_id[j] = read_i32(v.layer_records, uint64_t(j) * kLayerRecordSize + layer_field::texture_id);
        }
        if (v.has_alpha && out.count > 1) {
            // Gets all the layer records, not just the first four: a layer's data ends where a
            // later layer's begins, so a fifth record can bound the fourth layer's map.
            const Array alpha_maps = read_alpha_maps(v.alpha, v.layer_records, v.flags);
            for (int k = 1; k < out.count && k - 1 < alpha_maps.size(); ++k) out.alpha[k] = alpha_maps[k - 1];
        }
        use(out);
    }
}

} // namespace

void for_each_chunk_layers(const Dictionary &tile, const std::function<void(const ChunkTextureLayers &)> &use) {
    const Variant chunks = tile.get("chunks", Variant());
    if (chunks.get_type() == Variant::ARRAY) return from_dictionaries(chunks, use);
    const Variant bytes = tile.get("tile_bytes", Variant());
    if (bytes.get_type() == Variant::PACKED_BYTE_ARRAY) {
        // This local holds the bytes for the whole walk, as the span and the chunk views only
        // point into them.
        const PackedByteArray held = bytes;
        from_bytes(span_of(held), use);
        return;
    }
    // Neither form: the bake's old reading of a dictionary without "chunks" (an empty list).
    from_dictionaries(chunks, use);
}

} // namespace ironquay
