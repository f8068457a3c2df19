/*
 * Turns a tile's bytes directly into surface arrays for its ground and liquids, plus its name
 * lists and placements. parse_ground locates the chunks once and every later step reads from that
 * result. build_surfaces makes two passes: the first picks the chunks that have ground and gathers
 * liquids, the second writes the ground. The views kept between the passes point into the tile's
 * bytes, so those must stay in place until the call returns.
 */
#include "terrain/ground_parse.h"

#include "common/map_geometry.h"
#include "mesh/terrain_mesh.h"
#include "terrain/liquids.h"
#include "terrain/map_chunk.h"
#include "terrain/placements.h"
#include "terrain/terrain_keys.h"
#include "terrain/tile_chunks.h"

#include <cmath>
#include <vector>

namespace ironquay {

namespace {

// One NaN or infinite component is enough to fail.
bool finite(const godot::Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

struct TileSurfaces {
    godot::Array ground;
    godot::Array liquids;
};

// The chunk walk of parse_adt without its dictionaries: the chunks the tile dictionary would give ground
// to, in the same order, and every chunk's liquids drawn from the same budget.
TileSurfaces build_surfaces(const TileChunks &tile) {
    std::vector<MapChunkView> grounded;
    grounded.reserve(tile.map_chunks.size());
    LiquidSurfaces liquids;
    LiquidBudget budget = LiquidBudget::for_payload(tile.liquids);
    for (const ByteSpan &record : tile.map_chunks) {
        if (record.size < kMapChunkHeaderSize) continue;
        const MapChunkView v = view_map_chunk(record);
        // The heights span is empty when the header places no complete height block inside the
        // record. Such a chunk, or one without a finite origin, adds neither ground nor liquid
        // surfaces.
        const bool has_ground = !v.heights.empty() && finite(v.origin);
        if (has_ground) grounded.push_back(v);
        // Runs even for a chunk without ground, because its instances still draw on the shared
        // budget; skipping it would leave later chunks more than parse_adt gives them. A negative
        // index becomes a huge unsigned one, which lies past the table and yields no liquids.
        for_each_chunk_liquid(tile.liquids, uint32_t(v.index_x), uint32_t(v.index_y), budget,
                              [&](const LiquidInstance &instance) {
                                  if (has_ground) liquids.add(instance.liquid_id, v.origin, instance.mask, instance.heights);
                              });
    }

    std::vector<int64_t> holes;
    holes.reserve(grounded.size());
    for (const MapChunkView &v : grounded) holes.push_back(v.holes);
    // The writer takes the holes of all ground chunks before the first write, which is why the
    // chunks are collected first. The loop below follows the same order as this list.
    GroundSurfaceWriter writer(holes);
    // One chunk's heights (copied out: the tile's bytes promise no float alignment) and normals at a time.
    float heights[kMapChunkVertices];
    godot::Vector3 normals[kMapChunkVertices];
    for (const MapChunkView &v : grounded) {
        // Starts fresh so that a chunk without normals does not keep the pointer to the previous
        // chunk's. The two buffers are refilled on each turn, so g describes its chunk only until
        // the next one.
        GroundChunk g;
        v.heights.copy_to(0, heights, sizeof heights);
        g.heights = heights;
        if (!v.normals.empty()) {
            decode_normals(v.normals.data, normals);
            g.normals = normals;
        }
        g.origin = v.origin;
        g.holes = v.holes;
        g.index_x = float(int64_t(v.index_x));
        g.index_y = float(int64_t(v.index_y));
        writer.write(g);
    }
    TileSurfaces out;
    out.ground = surface_arrays(writer.finish());
    out.liquids = liquid_surface_entries(liquids.surfaces());
    return out;
}

} // namespace

godot::Dictionary parse_ground(const ByteSpan &data) {
    const TileChunks tile = find_tile_chunks(data);
    const TerrainKeys keys;
    const TileSurfaces surfaces = build_surfaces(tile);
    godot::Dictionary result;
    result.set("ground", surfaces.ground);
    result.set("liquids", surfaces.liquids);
    result.set("textures", read_name_list(tile.textures));
    result.set("m2_names", read_names_by_offset(tile.model_names, tile.model_ids));
    result.set("wmo_names", read_names_by_offset(tile.object_names, tile.object_ids));
    result.set("m2_placements", read_model_placements(tile.model_placements, keys));
    result.set("wmo_placements", read_object_placements(tile.object_placements, keys));
    return result;
}

} // namespace ironquay
