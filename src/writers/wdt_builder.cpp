/*
 * Assembles a WDT file in memory from a WdtSpec, writing a chunk for each optional field that is
 * set. build_wdt gets its larger payloads from the helpers, which can also be called alone.
 */
#include "writers/wdt_builder.h"

#include "writers/adt_builder.h"
#include "writers/byte_writer.h"

#include <algorithm>
#include <iterator>

namespace ironquay::writers {

std::vector<uint8_t> wdt_header_payload(uint32_t flags, size_t size) {
    ByteWriter w;
    w.u32(flags).zeros(size > 4 ? size - 4 : 0);
    // Only matters below 4 bytes, where it cuts into the flags: a size of 2 keeps their first two
    // bytes.
    w.bytes.resize(size);
    return w.bytes;
}

std::vector<uint8_t> wdt_main_payload(const std::vector<WdtTile> &tiles) {
    ByteWriter w;
    w.zeros(64 * 64 * 8);
    // Entries are 8 bytes, row by row: x 1, y 2 lands at (2 * 64 + 1) * 8 = 1032. Tiles not listed
    // stay zero, and a repeated tile keeps its last flags.
    for (const WdtTile &t : tiles) w.patch_u32((size_t(t.y) * 64 + t.x) * 8, t.flags);
    return w.bytes;
}

// Copies the fields into the tile builder's record type, so both file kinds share one serializer.
std::vector<uint8_t> wdt_placement_record(const WdtPlacement &p) {
    ObjectPlacementSpec record;
    record.name_id = p.name_id;
    record.unique_id = p.unique_id;
    std::copy(std::begin(p.position), std::end(p.position), record.pos.begin());
    std::copy(std::begin(p.rotation), std::end(p.rotation), record.rot.begin());
    std::copy(std::begin(p.bounds), std::end(p.bounds), record.extents.begin());
    record.flags = p.flags;
    record.doodad_set = p.doodad_set;
    record.name_set = p.name_set;
    return object_placement_bytes({record});
}

std::vector<uint8_t> build_wdt(const WdtSpec &desc) {
    ByteWriter w;
    if (desc.version) w.chunk("MVER", ByteWriter().i32(*desc.version).bytes);
    if (desc.header_flags) w.chunk("MPHD", wdt_header_payload(*desc.header_flags));
    if (desc.tiles) w.chunk("MAIN", wdt_main_payload(*desc.tiles));
    if (desc.global_wmo_name) w.chunk("MWMO", ByteWriter().cstr(*desc.global_wmo_name).bytes);
    if (desc.global_wmo_placement) w.chunk("MODF", wdt_placement_record(*desc.global_wmo_placement));
    return w.bytes;
}

std::vector<WdtTile> all_wdt_tiles(uint32_t flags) {
    std::vector<WdtTile> tiles;
    tiles.reserve(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) tiles.push_back({uint8_t(x), uint8_t(y), flags});
    return tiles;
}

} // namespace ironquay::writers
