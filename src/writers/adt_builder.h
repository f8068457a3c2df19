#pragma once
// Builds ADT terrain tiles: the name and placement chunks, the liquid table and the map chunks (MCNK) with
// their heights, normals, texture layers and alpha maps in each of the three stored forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ironquay::writers {

// Payload offsets of the MCNK header fields, for callers that bend a built chunk (a wrong count, an offset
// past the end).
namespace mcnk_field {
constexpr size_t flags = 0, index_x = 4, index_y = 8, layer_count = 12, heights_offset = 20,
                 normals_offset = 24, layers_offset = 28, alpha_offset = 36, alpha_size = 40, holes = 60,
                 position = 104;
}
constexpr size_t kMcnkHeaderBytes = 128;

struct LayerSpec {
    uint32_t texture_id = 0;
    uint32_t flags = 0;     // 0x200: alpha bytes are run-length compressed
    uint32_t effect_id = 0;
    std::vector<uint8_t> alpha; // this layer's bytes as stored in MCAL, appended in layer order
    // Stored alpha offset; by default where this layer's bytes begin in MCAL.
    std::optional<uint32_t> alpha_offset;
};

struct McnkSpec {
    uint32_t flags = 0; // 0x8000: 4-bit alpha maps need no edge fix
    uint32_t index_x = 0;
    uint32_t index_y = 0;
    std::array<float, 3> position{}; // stored P0, P1, P2
    uint16_t holes = 0;
    std::vector<float> heights;                  // MCVT when not empty (normally 145 values)
    std::vector<std::array<int8_t, 3>> normals;  // MCNR when not empty, bytes in stored order
    std::vector<LayerSpec> layers;               // MCLY, and MCAL with their alpha bytes, when not empty
    std::vector<uint8_t> alpha_tail;             // extra MCAL bytes after the layers' own
};

// The MCNK payload: the 128-byte header, then MCVT, MCNR, MCLY and MCAL, each with its own 8-byte
// header, the header's offsets pointing at them.
std::vector<uint8_t> build_mcnk(const McnkSpec &desc);

// A model placement (MDDF), a 36-byte record.
struct ModelPlacementSpec {
    int32_t name_id = 0;
    int32_t unique_id = 0;
    std::array<float, 3> pos{};
    std::array<float, 3> rot{}; // degrees
    uint16_t scale = 1024;      // 1024 = 1.0
    uint16_t flags = 0;
};

// A world-object placement (MODF), a 64-byte record; a map definition's global object uses the same one.
struct ObjectPlacementSpec {
    int32_t name_id = 0;
    int32_t unique_id = 0;
    std::array<float, 3> pos{};
    std::array<float, 3> rot{}; // degrees
    std::array<float, 6> extents{}; // bounds: the lower corner, then the upper
    uint16_t flags = 0;
    uint16_t doodad_set = 0;
    uint16_t name_set = 0;
};

struct TileLayout {
    std::vector<std::string> textures; // MTEX
    std::vector<std::string> models;   // MMDX with MMID offsets
    std::vector<std::string> objects;  // MWMO with MWID offsets
    std::vector<ModelPlacementSpec> model_placements;   // MDDF
    std::vector<ObjectPlacementSpec> object_placements; // MODF
    std::vector<McnkSpec> chunks;
    std::optional<std::vector<uint8_t>> mh2o; // MH2O payload, e.g. from build_mh2o
};

// MVER and an empty MHDR, then each name and placement chunk that has content, MH2O if given, and the
// map chunks in order.
std::vector<uint8_t> build_adt(const TileLayout &desc);

// Names back to back, each ended by a NUL, and the offset of each.
struct NameBlock {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;
};
NameBlock name_block(const std::vector<std::string> &names);
std::vector<uint8_t> offset_table(const std::vector<uint32_t> &offsets);
std::vector<uint8_t> model_placement_bytes(const std::vector<ModelPlacementSpec> &placements);
std::vector<uint8_t> object_placement_bytes(const std::vector<ObjectPlacementSpec> &placements);

// Stored forms of a 4096-byte alpha map.
std::vector<uint8_t> pack_alpha_4bit(const std::vector<uint8_t> &map); // values rounded to nibbles
std::vector<uint8_t> compress_alpha_rle(const std::vector<uint8_t> &map);
// A smooth 64 x 64 gradient pattern, different per seed.
std::vector<uint8_t> sample_alpha_map(uint32_t seed);

// A full tile as a client would hold it: 256 map chunks with heights, normals and four layers; a third
// of the chunks store their alpha maps 4-bit, a third 8-bit and a third compressed; liquids in a quarter
// of the chunks; 200 model and 50 world-object placements.
TileLayout sample_tile_layout();

} // namespace ironquay::writers
