#include "terrain/adt_loader.h"

#include "common/chunks.h"
#include "common/read_whole_file.h"
#include "terrain/map_chunk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ironquay {

namespace {

constexpr size_t kMapChunksPerTile = 256;
constexpr size_t kModelPlacementSize = 36;
constexpr size_t kObjectPlacementSize = 64;
constexpr size_t kNameOffsetSize = 4;
constexpr size_t kMaxReferencedNameBytes = 1024;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kModelScaleUnit = 1.0f / 1024.0f;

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

// The name starting at `offset` of its block, one byte a character, at most `max_bytes` long. A name
// without a NUL before the end of its block ends there. Sets `length` to the name's full stored length.
godot::String read_name(const ByteSpan &block, uint64_t offset, size_t max_bytes, size_t &length) {
    const ByteSpan rest = block.tail(offset);
    const void *nul = rest.empty() ? nullptr : std::memchr(rest.data, 0, rest.size);
    length = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - rest.data) : rest.size;
    if (length == 0) return godot::String();
    if (nul && length <= max_bytes) return godot::String(reinterpret_cast<const char *>(rest.data));
    const std::string terminated(reinterpret_cast<const char *>(rest.data), std::min(length, max_bytes));
    return godot::String(terminated.c_str());
}

godot::PackedStringArray read_name_list(const ByteSpan &block) {
    godot::PackedStringArray names;
    uint64_t p = 0;
    while (p < block.size) {
        size_t length = 0;
        names.push_back(read_name(block, p, SIZE_MAX, length));
        p += length + 1; // past the NUL, consecutive NULs giving empty names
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
        size_t length = 0;
        result.set(static_cast<int64_t>(k), read_name(names, offset, kMaxReferencedNameBytes, length));
    }
    return result;
}

// Made once per tile, as for the map chunks.
struct PlacementKeys {
    godot::Variant name_id = "name_id", unique_id = "unique_id", pos = "pos", rot = "rot", scale = "scale",
                   flags = "flags", doodad_set = "doodad_set", name_set = "name_set";
};

godot::Vector3 read_vector3(const ByteSpan &s, uint64_t offset) {
    return godot::Vector3(read_f32(s, offset), read_f32(s, offset + 4), read_f32(s, offset + 8));
}

godot::Array read_model_placements(const ByteSpan &block, const PlacementKeys &keys) {
    godot::Array placements;
    const size_t count = block.size / kModelPlacementSize;
    placements.resize(static_cast<int64_t>(count));
    for (size_t k = 0; k < count; ++k) {
        const ByteSpan r = block.sub(k * kModelPlacementSize, kModelPlacementSize);
        const godot::Vector3 rot = read_vector3(r, 20);
        godot::Dictionary placement;
        placement.set(keys.name_id, read_i32(r, 0));
        placement.set(keys.unique_id, read_i32(r, 4));
        placement.set(keys.pos, read_vector3(r, 8));
        placement.set(keys.rot, godot::Vector3(rot.x * kDegreesToRadians, (rot.y - 90.0f) * kDegreesToRadians,
                                               rot.z * kDegreesToRadians));
        placement.set(keys.scale, static_cast<float>(read_u16(r, 32)) * kModelScaleUnit);
        placements[static_cast<int64_t>(k)] = placement;
    }
    return placements;
}

godot::Array read_object_placements(const ByteSpan &block, const PlacementKeys &keys) {
    godot::Array placements;
    const size_t count = block.size / kObjectPlacementSize;
    placements.resize(static_cast<int64_t>(count));
    for (size_t k = 0; k < count; ++k) {
        const ByteSpan r = block.sub(k * kObjectPlacementSize, kObjectPlacementSize);
        const godot::Vector3 rot = read_vector3(r, 20);
        godot::Dictionary placement;
        placement.set(keys.name_id, read_i32(r, 0));
        placement.set(keys.unique_id, read_i32(r, 4));
        placement.set(keys.pos, read_vector3(r, 8));
        // World objects face a quarter turn further round than models.
        placement.set(keys.rot, godot::Vector3(rot.x * kDegreesToRadians,
                                               (rot.y - 90.0f) * kDegreesToRadians - kHalfPi,
                                               rot.z * kDegreesToRadians));
        placement.set(keys.scale, 1.0);
        placement.set(keys.flags, read_u16(r, 56));
        placement.set(keys.doodad_set, read_u16(r, 58));
        placement.set(keys.name_set, read_u16(r, 60));
        placements[static_cast<int64_t>(k)] = placement;
    }
    return placements;
}

} // namespace

void parse_adt(const ByteSpan &data, godot::Dictionary &result) {
    const TileChunks tile = find_tile_chunks(data);
    result.set("textures", read_name_list(tile.textures));
    result.set("m2_names", read_names_by_offset(tile.model_names, tile.model_ids));
    result.set("wmo_names", read_names_by_offset(tile.object_names, tile.object_ids));
    const PlacementKeys placement_keys;
    result.set("m2_placements", read_model_placements(tile.model_placements, placement_keys));
    result.set("wmo_placements", read_object_placements(tile.object_placements, placement_keys));

    // A record too short for the map-chunk header keeps its place as an empty dictionary, so entry j
    // always stands for the j-th MCNK of the file.
    const MapChunkKeys keys;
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
}

} // namespace ironquay

namespace godot {

void ADTLoader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_adt", "path"), &ADTLoader::load_adt);
    ClassDB::bind_method(D_METHOD("load_adt_from_bytes", "bytes"), &ADTLoader::load_adt_from_bytes);
}

Dictionary ADTLoader::load_adt(const String &path) {
    Dictionary result;
    const PackedByteArray bytes = ironquay::read_whole_file(path);
    if (bytes.is_empty()) {
        UtilityFunctions::push_error("ADTLoader: cannot read ", path);
        return result;
    }
    ironquay::parse_adt(ironquay::span_of(bytes), result);
    return result;
}

Dictionary ADTLoader::load_adt_from_bytes(const PackedByteArray &bytes) {
    Dictionary result;
    if (bytes.is_empty()) return result;
    ironquay::parse_adt(ironquay::span_of(bytes), result);
    return result;
}

} // namespace godot
