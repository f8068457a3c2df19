/*
 * Builds a liquid block: a directory of 256 twelve-byte chunk entries, then all the instance
 * records, then their masks and heights. Offsets count from the start of the returned bytes and
 * are patched in once their target is reached; what is absent keeps a zero offset.
 */
#include "writers/mh2o_builder.h"

#include "writers/byte_writer.h"

namespace ironquay::writers {

std::vector<uint8_t> build_mh2o(const std::vector<ChunkLiquidSpec> &chunks, Mh2oLayout *layout) {
    constexpr size_t kEntrySize = 12;
    ByteWriter w;
    w.zeros(256 * kEntrySize);

    struct Pending { size_t record; const LiquidInstanceSpec *desc; };
    std::vector<Pending> pending;
    for (const ChunkLiquidSpec &chunk : chunks) {
        if (chunk.instances.empty()) continue;
        const size_t entry = size_t(chunk.chunk) * kEntrySize;
        w.patch_u32(entry, uint32_t(w.size()));
        w.patch_u32(entry + 4, uint32_t(chunk.instances.size()));
        for (const LiquidInstanceSpec &desc : chunk.instances) {
            // Payloads wait until every record is written, because a chunk's entry gives only the
            // first record's offset and a count, so its records must be adjacent.
            pending.push_back({w.size(), &desc});
            if (layout) layout->instance_records.push_back(w.size());
            w.u16(desc.liquid_id).u16(desc.vertex_format).f32(desc.min_height).f32(desc.max_height);
            w.u8(desc.x_offset).u8(desc.y_offset).u8(desc.width).u8(desc.height);
            w.u32(0).u32(0); // bitmap and vertex data offsets, patched below
        }
    }
    for (const Pending &p : pending) {
        if (!p.desc->mask.empty()) {
            w.patch_u32(p.record + 16, uint32_t(w.size()));
            w.append(p.desc->mask);
        }
        if (!p.desc->heights.empty()) {
            w.patch_u32(p.record + 20, uint32_t(w.size()));
            for (float h : p.desc->heights) w.f32(h);
        }
    }
    return w.bytes;
}

// Flat surface: minimum, maximum and all 81 heights are equal.
LiquidInstanceSpec full_water(float height) {
    LiquidInstanceSpec desc;
    desc.liquid_id = 1;
    desc.min_height = height;
    desc.max_height = height;
    desc.heights.assign(81, height);
    return desc;
}

} // namespace ironquay::writers
