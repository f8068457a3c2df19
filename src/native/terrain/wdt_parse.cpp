#include "terrain/wdt_loader.h"

#include <string>

#include "common/chunks.h"
#include "common/read_whole_file.h"

namespace ironquay {
namespace {

constexpr uint64_t kVersionMinSize = 4;
constexpr uint64_t kHeaderMinSize = 32;
constexpr int kTilesPerSide = 64;
constexpr uint64_t kTileEntrySize = 8;
constexpr uint64_t kMainMinSize = kTilesPerSide * kTilesPerSide * kTileEntrySize; // 32768
constexpr uint64_t kPlacementSize = 64;

constexpr int32_t kFlagGlobalWmo = 0x1;
constexpr int32_t kFlagBigAlpha = 0x4;
constexpr int32_t kFlagSortBySizeClass = 0x8;
constexpr uint32_t kTileExists = 0x1;

// Map-space to engine-space: the world's centre offset, as for map-chunk origins.
constexpr float kMapCentre = 17066.666f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kHalfPi = 1.5707964f;

// The name ends at its first NUL, or at the end of the chunk when it has none; bytes are Latin-1.
godot::String read_name(const ByteSpan &payload) {
    size_t length = 0;
    while (length < payload.size && read_u8(payload, length) != 0) ++length;
    std::string text(length, '\0');
    payload.copy_to(0, text.data(), length);
    return godot::String(text.c_str());
}

godot::Dictionary read_placement(const ByteSpan &record) {
    const float q0 = read_f32(record, 8);
    const float q1 = read_f32(record, 12);
    const float q2 = read_f32(record, 16);
    const float rx = read_f32(record, 20);
    const float ry = read_f32(record, 24);
    const float rz = read_f32(record, 28);
    const float ry_rad = (ry - 90.0f) * kDegToRad;

    godot::Dictionary placement;
    placement["name_id"] = read_i32(record, 0);
    placement["unique_id"] = read_i32(record, 4);
    placement["pos"] = godot::Vector3(kMapCentre - q1, q2, kMapCentre - q0);
    placement["rot"] = godot::Vector3(rx * kDegToRad, ry_rad - kHalfPi, rz * kDegToRad);
    placement["flags"] = read_u16(record, 56);
    placement["doodad_set"] = read_u16(record, 58);
    placement["name_set"] = read_u16(record, 60);
    return placement;
}

void read_tiles(const ByteSpan &main, godot::Array &tiles) {
    // Keys built once: a full map makes 4096 tile dictionaries.
    const godot::Variant key_x("x"), key_y("y"), key_flags("flags");
    for (int y = 0; y < kTilesPerSide; ++y) {
        for (int x = 0; x < kTilesPerSide; ++x) {
            const uint64_t entry = (uint64_t(y) * kTilesPerSide + x) * kTileEntrySize;
            const uint32_t flags = read_u32(main, entry);
            if (!(flags & kTileExists)) continue;
            godot::Dictionary tile;
            tile[key_x] = int64_t(x);
            tile[key_y] = int64_t(y);
            tile[key_flags] = int64_t(int32_t(flags));
            tiles.push_back(tile);
        }
    }
}

} // namespace

void parse_wdt(const ByteSpan &data, godot::Dictionary &result) {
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
                read_tiles(chunk.payload, tiles);
            } else {
                godot::UtilityFunctions::push_warning("WDTLoader: MAIN chunk too small: ", int64_t(size));
            }
            break;
        case chunk_tag("MWMO"):
            if (size >= 1) result["global_wmo_name"] = read_name(chunk.payload);
            break;
        case chunk_tag("MODF"):
            if (size >= kPlacementSize) result["global_wmo_placement"] = read_placement(chunk.payload);
            break;
        default:
            break;
        }
    });

    if (!header_seen) godot::UtilityFunctions::push_warning("WDTLoader: MPHD chunk missing");

    result["version"] = version;
    result["flags"] = flags;
    result["has_global_wmo"] = (flags & kFlagGlobalWmo) != 0;
    result["big_alpha"] = (flags & kFlagBigAlpha) != 0;
    result["sort_by_size_class"] = (flags & kFlagSortBySizeClass) != 0;
    result["tiles"] = tiles;
}

} // namespace ironquay

namespace godot {

void WDTLoader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_wdt", "path"), &WDTLoader::load_wdt);
    ClassDB::bind_method(D_METHOD("load_wdt_from_bytes", "bytes"), &WDTLoader::load_wdt_from_bytes);
}

Dictionary WDTLoader::load_wdt(const String &path) {
    Dictionary result;
    const PackedByteArray bytes = ironquay::read_whole_file(path);
    if (bytes.is_empty()) {
        UtilityFunctions::push_warning("WDTLoader: cannot open file: ", path);
        return result;
    }
    ironquay::parse_wdt(ironquay::span_of(bytes), result);
    return result;
}

Dictionary WDTLoader::load_wdt_from_bytes(const PackedByteArray &bytes) {
    Dictionary result;
    if (bytes.is_empty()) return result;
    ironquay::parse_wdt(ironquay::span_of(bytes), result);
    return result;
}

} // namespace godot
