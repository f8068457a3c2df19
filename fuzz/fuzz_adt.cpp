// Arbitrary bytes through the terrain tile parse: once as a whole tile, and once wrapped as a tile whose
// only map chunk and liquid table are those same bytes, so that short inputs reach the map chunk, alpha
// map and liquid readers directly; both tiles' ground and liquid surfaces are built from what was read.
// Nothing here reports, so any engine message traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/engine.h"
#include "host/host.hpp"
#include "mesh/terrain_mesh.h"
#include "terrain/adt_parse.h"

namespace {

void put_chunk(std::vector<uint8_t> &out, const char *reversed_tag, const uint8_t *data, size_t size) {
    out.insert(out.end(), reversed_tag, reversed_tag + 4);
    const uint32_t n = uint32_t(size);
    const uint8_t *size_bytes = reinterpret_cast<const uint8_t *>(&n);
    out.insert(out.end(), size_bytes, size_bytes + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const godot::Dictionary tile = ironquay::parse_adt(ironquay::ByteSpan(data, size));

    std::vector<uint8_t> wrapped;
    wrapped.reserve(2 * (size + 8));
    put_chunk(wrapped, "O2HM", data, size);
    put_chunk(wrapped, "KNCM", data, size);
    const godot::Dictionary chunk_tile = ironquay::parse_adt(ironquay::ByteSpan(wrapped.data(), wrapped.size()));

    if (tile.size() != 6 || chunk_tile.size() != 6) __builtin_trap();
    for (const godot::Dictionary &parsed : {tile, chunk_tile}) {
        int64_t left_out = 0;
        const ironquay::MeshSurface ground = ironquay::build_tile_ground(parsed, left_out);
        if (ground.indices.size() % 3 != 0) __builtin_trap();
        for (int32_t i : ground.indices) if (i < 0 || i >= ground.vertices.size()) __builtin_trap();
        for (const ironquay::TerrainLiquid &liquid : ironquay::build_tile_liquids(parsed)) {
            for (int32_t i : liquid.surface.indices) if (i < 0 || i >= liquid.surface.vertices.size()) __builtin_trap();
        }
    }
    if (!godot::host::messages().empty()) __builtin_trap();
    return 0;
}
