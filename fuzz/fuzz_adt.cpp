// Arbitrary bytes through the terrain tile parse: once as a whole tile, and once wrapped as a tile whose
// only map chunk and liquid table are those same bytes, so that short inputs reach the map chunk, alpha
// map and liquid readers directly; both tiles' ground and liquid surfaces are built from what was read,
// and the direct ground path over the same bytes must give those surfaces bit for bit, while the layer
// walk the baker runs over the bytes reads the alpha maps again. Nothing here reports, so any engine
// message traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/engine.h"
#include "host/host.hpp"
#include "mesh/terrain_mesh.h"
#include "mesh/mesh_surface.h"
#include "terrain/adt_parse.h"
#include "terrain/chunk_layers.h"
#include "terrain/ground_parse.h"

namespace {

void put_chunk(std::vector<uint8_t> &out, const char *reversed_tag, const uint8_t *data, size_t size) {
    out.insert(out.end(), reversed_tag, reversed_tag + 4);
    const uint32_t n = uint32_t(size);
    const uint8_t *size_bytes = reinterpret_cast<const uint8_t *>(&n);
    out.insert(out.end(), size_bytes, size_bytes + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
}

template <typename Packed>
bool same_packed(const godot::Variant &a, const godot::Variant &b) {
    if (a.get_type() != b.get_type()) return false;
    const Packed x = a, y = b;
    if (x.size() != y.size()) return false;
    return x.size() == 0 || std::memcmp(x.ptr(), y.ptr(), size_t(x.size()) * sizeof(x.ptr()[0])) == 0;
}

// Surface arrays as surface_arrays makes them: the streams a terrain surface fills, compared bytewise.
bool same_surface(const godot::Array &a, const godot::Array &b) {
    if (a.size() != b.size()) return false;
    if (a.is_empty()) return true;
    return same_packed<godot::PackedVector3Array>(a[ironquay::kArrayVertex], b[ironquay::kArrayVertex]) &&
           same_packed<godot::PackedVector3Array>(a[ironquay::kArrayNormal], b[ironquay::kArrayNormal]) &&
           a[ironquay::kArrayTexUv].get_type() == b[ironquay::kArrayTexUv].get_type() &&
           (a[ironquay::kArrayTexUv].get_type() == godot::Variant::NIL ||
            same_packed<godot::PackedVector2Array>(a[ironquay::kArrayTexUv], b[ironquay::kArrayTexUv])) &&
           same_packed<godot::PackedInt32Array>(a[ironquay::kArrayIndex], b[ironquay::kArrayIndex]);
}

void check_direct_path(const ironquay::ByteSpan &bytes, const godot::Dictionary &tile) {
    const godot::Dictionary direct = ironquay::parse_ground(bytes);
    int64_t left_out = 0;
    if (!same_surface(direct["ground"], ironquay::surface_arrays(ironquay::build_tile_ground(tile, left_out)))) {
        __builtin_trap();
    }
    const godot::Array liquids = direct["liquids"];
    const std::vector<ironquay::TerrainLiquid> expected = ironquay::build_tile_liquids(tile);
    if (size_t(liquids.size()) != expected.size()) __builtin_trap();
    for (size_t k = 0; k < expected.size(); ++k) {
        const godot::Dictionary entry = liquids[int64_t(k)];
        if (int64_t(entry["liquid_id"]) != expected[k].liquid_id) __builtin_trap();
        if (!same_surface(entry["arrays"], ironquay::surface_arrays(expected[k].surface))) __builtin_trap();
    }
    godot::PackedByteArray held;
    held.resize(int64_t(bytes.size));
    if (bytes.size > 0) std::memcpy(held.ptrw(), bytes.data, bytes.size);
    godot::Dictionary with_bytes;
    with_bytes["tile_bytes"] = held;
    ironquay::for_each_chunk_layers(with_bytes, [](const ironquay::ChunkTextureLayers &chunk) {
        if (chunk.count < 0 || chunk.count > ironquay::kChunkLayerSlots) __builtin_trap();
    });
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
    check_direct_path(ironquay::ByteSpan(data, size), tile);
    check_direct_path(ironquay::ByteSpan(wrapped.data(), wrapped.size()), chunk_tile);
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
