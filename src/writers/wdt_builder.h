#pragma once
// Builds WDT map definitions: the tile table, the header flags and a map-wide world object.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ironquay::writers {

struct WdtTile {
    uint8_t x = 0; // column 0..63
    uint8_t y = 0; // row 0..63
    uint32_t flags = 1; // bit 0 marks the tile as existing
};

// The map-wide world object's placement: the same 64-byte record as a tile's object placements.
struct WdtPlacement {
    int32_t name_id = 0;
    int32_t unique_id = 0;
    float position[3] = {0, 0, 0};
    float rotation[3] = {0, 0, 0}; // degrees
    float bounds[6] = {0, 0, 0, 0, 0, 0};
    uint16_t flags = 0;
    uint16_t doodad_set = 0;
    uint16_t name_set = 0;
};

struct WdtSpec {
    std::optional<int32_t> version = 18;         // MVER; nullopt leaves it out
    std::optional<uint32_t> header_flags = 0u;   // MPHD (32 bytes); nullopt leaves it out
    std::optional<std::vector<WdtTile>> tiles = std::vector<WdtTile>{}; // MAIN; nullopt leaves it out
    std::optional<std::string> global_wmo_name;  // MWMO, the name and one NUL
    std::optional<WdtPlacement> global_wmo_placement; // MODF with one record
};

// The chunks in file order: MVER, MPHD, MAIN, MWMO, MODF.
std::vector<uint8_t> build_wdt(const WdtSpec &desc);

// Single payloads, for files laid out by hand.
std::vector<uint8_t> wdt_header_payload(uint32_t flags, size_t size = 32);
std::vector<uint8_t> wdt_main_payload(const std::vector<WdtTile> &tiles);
std::vector<uint8_t> wdt_placement_record(const WdtPlacement &placement);

// Every one of the 64 x 64 tiles present.
std::vector<WdtTile> all_wdt_tiles(uint32_t flags = 1);

} // namespace ironquay::writers
