/*
 * Lays out a liquid payload in two passes. The first writes a zeroed table of 256 entries, then
 * the instance records; the second appends masks and heights and patches their offsets into the
 * records. Offsets count from the start of the payload.
 */
#include "support/mh2o_builder.h"

#include "support/byte_writer.h"

namespace ironquay::testing {

std::vector<uint8_t> build_mh2o(const std::vector<ChunkLiquidSpec> &chunks, Mh2oLayout *layout) {
    constexpr size_t kEntrySize = 12;
    ByteWriter w;
    w.zeros(256 * kEntrySize);

    struct Pending { size_t record; const LiquidInstanceSpec *spec; };
    std::vector<Pending> pending;
    for (const ChunkLiquidSpec &chunk : chunks) {
        // A chunk without instances keeps its entry all zero.
        if (chunk.instances.empty()) continue;
        const size_t entry = size_t(chunk.chunk) * kEntrySize;
        w.patch_u32(entry, uint32_t(w.size()));
        w.patch_u32(entry + 4, uint32_t(chunk.instances.size()));
        for (const LiquidInstanceSpec &spec : chunk.instances) {
            // Records are remembered by offset; the spec pointers stay valid because chunks
            // outlives this call.
            pending.push_back({w.size(), &spec});
            if (layout) layout->instance_records.push_back(w.size());
            w.u16(spec.liquid_id).u16(spec.vertex_format).f32(spec.min_height).f32(spec.max_height);
            w.u8(spec.x_offset).u8(spec.y_offset).u8(spec.width).u8(spec.height);
            w.u32(0).u32(0); // bitmap and vertex data offsets, patched below
        }
    }
    for (const Pending &p : pending) {
        if (!p.spec->mask.empty()) {
            w.patch_u32(p.record + 16, uint32_t(w.size()));
            w.append(p.spec->mask);
        }
        if (!p.spec->heights.empty()) {
            // With one instance and no mask, the record is at 3072 and its heights start at 3096.
            w.patch_u32(p.record + 20, uint32_t(w.size()));
            for (float h : p.spec->heights) w.f32(h);
        }
    }
    return w.bytes;
}

LiquidInstanceSpec full_water(float height) {
    LiquidInstanceSpec spec;
    spec.liquid_id = 1;
    spec.min_height = height;
    spec.max_height = height;
    spec.heights.assign(81, height);
    return spec;
}

} // namespace ironquay::testing
