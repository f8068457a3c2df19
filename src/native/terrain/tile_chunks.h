#pragma once
// A terrain tile's top-level chunks and its name lists, shared by the tile dictionary and the direct
// ground path.
#include "common/byte_reader.h"
#include "common/engine.h"

#include <vector>

namespace ironquay {

// Payloads of the tile-level chunks, each the last occurrence in the file, and every MCNK in order.
struct TileChunks {
    ByteSpan textures, model_names, model_ids, object_names, object_ids, model_placements,
        object_placements, liquids;
    std::vector<ByteSpan> map_chunks;
};

TileChunks find_tile_chunks(const ByteSpan &data);

// Every name of the block in sequence; consecutive NULs give empty names, and a last name without a
// NUL ends with the block.
godot::PackedStringArray read_name_list(const ByteSpan &block);

// One name per 32-bit offset; an offset outside the name block gives an empty name so that later
// entries keep their ids. Offsets may point anywhere, many of them into one long stretch without a NUL,
// so each name is cut at 1024 bytes: otherwise tens of kilobytes of offsets would turn into gigabytes of
// strings. Real names are file paths, far shorter.
godot::PackedStringArray read_names_by_offset(const ByteSpan &names, const ByteSpan &offsets);

} // namespace ironquay
