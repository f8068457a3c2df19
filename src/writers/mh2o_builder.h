#pragma once
// Builds MH2O payloads: a tile's liquid table, its instances, existence bitmaps and heights.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ironquay::writers {

struct LiquidInstanceSpec {
    uint16_t liquid_id = 0;
    uint16_t vertex_format = 0;
    float min_height = 0.0f;
    float max_height = 0.0f;
    uint8_t x_offset = 0;
    uint8_t y_offset = 0;
    uint8_t width = 8;
    uint8_t height = 8;
    std::vector<uint8_t> mask;  // existence bitmap bytes; empty = bitmap offset 0 (every cell exists)
    std::vector<float> heights; // vertex data floats, written as given; empty = vertex data offset 0
};

struct ChunkLiquidSpec {
    uint32_t chunk = 0; // table entry: index_y * 16 + index_x
    std::vector<LiquidInstanceSpec> instances;
};

// Where build_mh2o put things, so that callers can bend offsets afterwards.
struct Mh2oLayout {
    std::vector<size_t> instance_records; // payload offset of every instance record, in the order given
};

// The 256-entry table, then each chunk's instance records back to back, then every instance's bitmap
// and vertex data. Chunks not named get an empty entry.
std::vector<uint8_t> build_mh2o(const std::vector<ChunkLiquidSpec> &chunks, Mh2oLayout *layout = nullptr);

// A flat 8 x 8 water surface at the given height, heights stored for every vertex.
LiquidInstanceSpec full_water(float height);

} // namespace ironquay::writers
