/*
 * Reads liquid instances out of a tile's MH2O payload. chunk_liquid_records turns a chunk index
 * into a checked range of records, and read_liquid_instance expands one record from its small
 * rectangle to a mask and height grid covering the whole chunk. for_each_chunk_liquid joins the
 * two under the tile's budget, and read_chunk_liquids collects its results as dictionaries. A
 * record whose rectangle or data does not fit is dropped on its own; the chunk's other records are
 * still read.
 */
#include "terrain/liquids.h"

#include "common/map_geometry.h"

#include <algorithm>

namespace ironquay {
namespace {

constexpr uint64_t kTableSize = kMapChunksPerTile * kLiquidEntrySize; // 3072

// A table entry.
namespace entry_field {
constexpr uint64_t instance_offset = 0;
constexpr uint64_t instance_count = 4;
} // namespace entry_field

// An instance record.
namespace instance_field {
constexpr uint64_t liquid_id = 0;     // u16
constexpr uint64_t vertex_format = 2; // u16
constexpr uint64_t min_height = 4;    // f32
constexpr uint64_t max_height = 8;    // f32
constexpr uint64_t x_offset = 12;     // u8, cells
constexpr uint64_t y_offset = 13;     // u8
constexpr uint64_t width = 14;        // u8
constexpr uint64_t height = 15;       // u8
constexpr uint64_t mask_offset = 16;  // u32, 0 = every cell of the rectangle
constexpr uint64_t vertex_offset = 20; // u32, 0 = no vertex data
} // namespace instance_field

constexpr uint32_t kCellsPerSide = 8;
// Eight cells in a row have nine corners, so mask rows are 8 entries apart and height rows 9.
constexpr uint32_t kVerticesPerSide = kCellsPerSide + 1;

// Formats 0, 1 and 3 start their vertex data with a height grid; the others carry none we read.
bool format_has_heights(uint16_t format) { return format == 0 || format == 1 || format == 3; }

godot::Dictionary instance_dictionary(const LiquidInstance &in, const TerrainKeys &keys) {
    // The mask and heights are copied into engine arrays because the walk reuses one
    // LiquidInstance for all of a chunk's records.
    godot::PackedByteArray mask;
    mask.resize(kLiquidMaskBytes);
    std::copy(in.mask, in.mask + kLiquidMaskBytes, mask.ptrw());
    godot::PackedFloat32Array heights;
    heights.resize(kLiquidHeightCount);
    std::copy(in.heights, in.heights + kLiquidHeightCount, heights.ptrw());
    godot::Dictionary out;
    out.set(keys.liquid_id, int64_t(in.liquid_id));
    out.set(keys.vertex_format, int64_t(in.vertex_format));
    out.set(keys.min_height, in.min_height);
    out.set(keys.max_height, in.max_height);
    out.set(keys.x_offset, int64_t(in.x_offset));
    out.set(keys.y_offset, int64_t(in.y_offset));
    out.set(keys.width, int64_t(in.width));
    out.set(keys.height, int64_t(in.height));
    out.set(keys.mask, mask);
    out.set(keys.heights, heights);
    return out;
}

} // namespace

// Expects the record's 24 bytes to lie inside the payload, which chunk_liquid_records checks for
// the whole range. Every test comes before the first write to out, so a false return leaves it
// unchanged.
bool read_liquid_instance(const ByteSpan &mh2o, uint64_t record, LiquidInstance &out) {
    const uint16_t liquid_id = read_u16(mh2o, record + instance_field::liquid_id);
    const uint16_t vertex_format = read_u16(mh2o, record + instance_field::vertex_format);
    const float min_height = read_f32(mh2o, record + instance_field::min_height);
    const float max_height = read_f32(mh2o, record + instance_field::max_height);
    const uint32_t x_offset = read_u8(mh2o, record + instance_field::x_offset);
    const uint32_t y_offset = read_u8(mh2o, record + instance_field::y_offset);
    const uint32_t width = read_u8(mh2o, record + instance_field::width);
    const uint32_t height = read_u8(mh2o, record + instance_field::height);
    const uint32_t mask_offset = read_u32(mh2o, record + instance_field::mask_offset);
    const uint32_t vertex_offset = read_u32(mh2o, record + instance_field::vertex_offset);

    // The byte fields were widened to 32 bits, so the sums cannot wrap. An x_offset of 6 with a
    // width of 3 reaches 9 and is rejected.
    if (width < 1 || height < 1 || x_offset + width > kCellsPerSide || y_offset + height > kCellsPerSide)
        return false;

    // Existence bits, row-major over the rectangle; at most 64 cells, so they fit one 64-bit value.
    const uint32_t mask_bytes = (width * height + 7) / 8;
    // With no stored mask, all bits set means every cell of the rectangle is covered.
    uint64_t bits = ~uint64_t(0);
    if (mask_offset != 0) {
        if (!mh2o.has(mask_offset, mask_bytes)) return false;
        bits = 0;
        // The first byte holds the lowest bits. A 3 × 3 rectangle takes 2 bytes, and its last
        // cell, number 8, is the lowest bit of the second.
        for (uint32_t i = 0; i < mask_bytes; ++i)
            bits |= uint64_t(read_u8(mh2o, uint64_t(mask_offset) + i)) << (8 * i);
    }

    // Without heights the instance is still kept, as a flat surface at min_height.
    const bool has_heights = vertex_offset != 0 && format_has_heights(vertex_format);
    // One float per corner of the rectangle: 16 bytes for a single cell, 324 for the full 8 × 8.
    const uint64_t vertex_bytes = uint64_t(width + 1) * (height + 1) * 4;
    if (has_heights && !mh2o.has(vertex_offset, vertex_bytes)) return false;

    uint8_t *cells = out.mask;
    // Cleared first because out may still hold the previous instance's cells.
    for (int64_t i = 0; i < kLiquidMaskBytes; ++i) cells[i] = 0;
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t c = 0; c < width; ++c) {
            // Bits are numbered within the rectangle, cells within the chunk. At offset (2, 3)
            // with width 4, the cell r = 1, c = 0 is bit 4 and lands in cells[34].
            if ((bits >> (r * width + c)) & 1u) cells[(y_offset + r) * kCellsPerSide + x_offset + c] = 255;
        }
    }

    float *grid = out.heights;
    // Fills all 81 heights, so vertices outside the rectangle have a defined value too.
    for (int64_t i = 0; i < kLiquidHeightCount; ++i) grid[i] = min_height;
    if (has_heights) {
        const ByteSpan vertices = mh2o.sub(vertex_offset, vertex_bytes);
        for (uint32_t r = 0; r <= height; ++r) {
            for (uint32_t c = 0; c <= width; ++c) {
                // Stored rows are width + 1 floats long, while grid rows are always 9. For width
                // 2, the second row starts at byte 12.
                const float v = read_f32(vertices, (uint64_t(r) * (width + 1) + c) * 4);
                grid[(y_offset + r) * kVerticesPerSide + x_offset + c] =
                    v > max_height ? max_height : (v < min_height ? min_height : v);
            }
        }
    }

    out.liquid_id = liquid_id;
    out.vertex_format = vertex_format;
    out.min_height = min_height;
    out.max_height = max_height;
    out.x_offset = x_offset;
    out.y_offset = y_offset;
    out.width = width;
    out.height = height;
    return true;
}

LiquidRecords chunk_liquid_records(const ByteSpan &mh2o, uint32_t index_x, uint32_t index_y) {
    LiquidRecords none;
    // Also covers the empty span of a tile without MH2O.
    if (mh2o.size < kTableSize) return none;
    // Worked out in 64 bits, so even a negative header index cast to unsigned gives a large number
    // that the next test rejects instead of wrapping back into the table.
    const uint64_t entry_index = uint64_t(index_y) * kChunksPerSide + index_x;
    if (entry_index >= kMapChunksPerTile) return none;
    const uint64_t entry = entry_index * kLiquidEntrySize;
    const uint64_t instance_offset = read_u32(mh2o, entry + entry_field::instance_offset);
    const uint64_t instance_count = read_u32(mh2o, entry + entry_field::instance_count);
    // Offset 0 is the table itself, so it can only mean that the chunk has no records.
    if (instance_count == 0 || instance_offset == 0) return none;
    // All or nothing: if the last record runs past the payload, the chunk yields none. A 32-bit
    // count times 24 cannot overflow 64 bits.
    if (!mh2o.has(instance_offset, instance_count * kLiquidInstanceSize)) return none;
    return LiquidRecords{instance_offset, instance_count};
}

godot::Array read_chunk_liquids(const ByteSpan &mh2o, uint32_t index_x, uint32_t index_y, const TerrainKeys &keys,
                                LiquidBudget &budget) {
    godot::Array liquids;
    // The budget is passed by reference, so what this chunk uses is gone for the chunks read after
    // it.
    for_each_chunk_liquid(mh2o, index_x, index_y, budget,
                          [&](const LiquidInstance &instance) { liquids.push_back(instance_dictionary(instance, keys)); });
    return liquids;
}

} // namespace ironquay
