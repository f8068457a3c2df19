// The sample client's map: a 2 x 2 block of terrain tiles cut from one landscape (a snow-capped mountain,
// lakes joined by a river, beaches, grass and rock), painted with five textures whose alpha maps follow the
// height and slope of the ground. The chunks of a tile take turns at the three alpha encodings.
#include "sample/sample_client_parts.h"

#include "writers/adt_builder.h"
#include "writers/mh2o_builder.h"
#include "writers/wdt_builder.h"

#include <algorithm>
#include <array>

namespace ironquay::sample {

namespace {

using writers::LayerSpec;
using writers::McnkSpec;

constexpr float kMapCorner = 17066.666f; // the map's origin in the coordinates chunk positions use
constexpr uint32_t kCellsPerChunk = 64;  // alpha map cells along a chunk side
constexpr uint32_t kStepsPerChunk = 16;  // height samples along a chunk side
constexpr uint32_t kStepsPerTile = 16 * kStepsPerChunk;
constexpr float kStepYards = kChunkYards / float(kStepsPerChunk);
constexpr uint8_t kLiquidWater = 1;

// Squared distance from (x, y) to the segment a-b.
float segment_distance2(float x, float y, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    const float ex = x - (ax + t * dx), ey = y - (ay + t * dy);
    return ex * ex + ey * ey;
}

// Heights of the landscape, in yards, at map position (x, y) in tiles from the first tile's corner: a
// mountain and a lake in the first tile, a river from that lake to a second one in the tile below it,
// hills and ponds in the others, all on rolling ground. Shapes are warped by noise so that nothing is round.
float landscape_height(float x, float y) {
    const float wx = x + 0.16f * (tiled_fbm(x * 0.5f, y * 0.5f, 8, 3, 1010) - 0.5f);
    const float wy = y + 0.16f * (tiled_fbm(x * 0.5f, y * 0.5f, 8, 3, 1011) - 0.5f);
    auto bump = [&](float cx, float cy, float radius) {
        const float dx = wx - cx, dy = wy - cy;
        return std::exp(-(dx * dx + dy * dy) / (2.0f * radius * radius));
    };
    const float ridges = 1.0f - std::fabs(2.0f * tiled_fbm(x * 0.5f, y * 0.5f, 16, 3, 1002) - 1.0f);
    float h = 8.0f + 16.0f * tiled_fbm(x * 0.5f, y * 0.5f, 6, 5, 1001);
    h += 70.0f * bump(0.27f, 0.28f, 0.15f) * (0.6f + 0.6f * ridges);
    h += 46.0f * bump(1.55f, 1.50f, 0.17f) * (0.6f + 0.6f * ridges);
    h += 22.0f * bump(1.35f, 0.35f, 0.16f) * (0.7f + 0.4f * ridges);
    h -= 32.0f * bump(0.72f, 0.70f, 0.11f);
    h -= 30.0f * bump(0.28f, 1.48f, 0.13f);
    h -= 28.0f * bump(1.72f, 0.74f, 0.07f);
    h -= 30.0f * bump(1.22f, 1.80f, 0.10f);

    // The river: its valley brings the ground down to the bank, its channel below the water.
    static constexpr float kRiver[][2] = {{0.72f, 0.70f}, {0.86f, 0.90f}, {0.74f, 1.10f}, {0.52f, 1.22f}, {0.28f, 1.48f}};
    float d2 = 1e9f;
    for (size_t i = 0; i + 1 < std::size(kRiver); ++i) {
        d2 = std::min(d2, segment_distance2(wx, wy, kRiver[i][0], kRiver[i][1], kRiver[i + 1][0], kRiver[i + 1][1]));
    }
    const float valley = std::exp(-d2 / (2.0f * 0.045f * 0.045f));
    h += (kWaterLevel + 1.0f - h) * valley * (h > kWaterLevel + 1.0f ? 1.0f : 0.0f);
    h -= 4.5f * std::exp(-d2 / (2.0f * 0.011f * 0.011f));
    return h;
}

// What the ground is like at a point: its height, its slope (rise per yard) and two noises that break up
// the edges between textures (fine grain, and patches a few chunks across).
struct Ground {
    float height = 0, slope = 0, grain = 0, patches = 0;
};

// A tile's ground sampled on a grid of kStepsPerTile + 1 samples a side (one more around the edge for the
// slopes), read between samples by bilinear interpolation; far cheaper than evaluating the landscape at
// every alpha cell.
class GroundGrid {
public:
    GroundGrid(uint32_t tile_x, uint32_t tile_y) : h_(size_t(kSide) * kSide), g_(size_t(kInner) * kInner) {
        for (uint32_t j = 0; j < kSide; ++j) {
            for (uint32_t i = 0; i < kSide; ++i) {
                const float x = float(tile_x) + (float(i) - 1.0f) / float(kStepsPerTile);
                const float y = float(tile_y) + (float(j) - 1.0f) / float(kStepsPerTile);
                h_[size_t(j) * kSide + i] = landscape_height(x, y);
            }
        }
        for (uint32_t j = 0; j < kInner; ++j) {
            for (uint32_t i = 0; i < kInner; ++i) {
                const auto [dx, dz] = gradient(i, j);
                const float u = (float(tile_x) + float(i) / float(kStepsPerTile)) * 0.5f;
                const float v = (float(tile_y) + float(j) / float(kStepsPerTile)) * 0.5f;
                g_[size_t(j) * kInner + i] = {at(i, j), std::sqrt(dx * dx + dz * dz), tiled_fbm(u, v, 128, 2, 1003),
                                              tiled_fbm(u, v, 24, 3, 1004)};
            }
        }
    }

    // Height at sample (i, j) of the tile, 0 ... kStepsPerTile.
    float at(uint32_t i, uint32_t j) const { return h_[size_t(j + 1) * kSide + i + 1]; }

    // The ground at a position in samples.
    Ground sample(float gx, float gy) const {
        const uint32_t i = std::min(uint32_t(gx), kStepsPerTile - 1), j = std::min(uint32_t(gy), kStepsPerTile - 1);
        const float tx = gx - float(i), ty = gy - float(j);
        const Ground &a = g_[size_t(j) * kInner + i], &b = g_[size_t(j) * kInner + i + 1];
        const Ground &c = g_[size_t(j + 1) * kInner + i], &d = g_[size_t(j + 1) * kInner + i + 1];
        auto lerp2 = [&](float Ground::*field) {
            const float top = a.*field + (b.*field - a.*field) * tx, bottom = c.*field + (d.*field - c.*field) * tx;
            return top + (bottom - top) * ty;
        };
        return {lerp2(&Ground::height), lerp2(&Ground::slope), lerp2(&Ground::grain), lerp2(&Ground::patches)};
    }

    // The ground's normal at sample (i, j), in engine axes (x along the chunk columns, y up, z along rows).
    std::array<float, 3> normal(uint32_t i, uint32_t j) const {
        const auto [dx, dz] = gradient(i, j);
        const float len = std::sqrt(dx * dx + 1.0f + dz * dz);
        return {-dx / len, 1.0f / len, -dz / len};
    }

private:
    static constexpr uint32_t kInner = kStepsPerTile + 1;
    static constexpr uint32_t kSide = kStepsPerTile + 3;

    float raw(long i, long j) const { return h_[size_t(j + 1) * kSide + size_t(i + 1)]; }
    std::pair<float, float> gradient(uint32_t i, uint32_t j) const {
        return {(raw(long(i) + 1, j) - raw(long(i) - 1, j)) / (2.0f * kStepYards),
                (raw(i, long(j) + 1) - raw(i, long(j) - 1)) / (2.0f * kStepYards)};
    }

    std::vector<float> h_;
    std::vector<Ground> g_;
};

// The textures laid over the grass, in the order of their ids in the tile's texture list.
enum Overlay { kRock, kSand, kSnow, kShallows, kOverlays };

// Shares of each overlay at a point; grass takes what is left. Snow covers the heights, rock the steep and
// high ground and scattered outcrops, water-tinted shallows the ground under water, sand the shores.
std::array<float, kOverlays> ground_cover(const Ground &ground) {
    const float height = ground.height, slope = ground.slope, noise = ground.grain, patches = ground.patches;
    const float shore = 1.0f - smoothstep(kWaterLevel + 0.5f, kWaterLevel + 3.5f, height + 3.0f * (noise - 0.5f));
    const float steep = smoothstep(0.55f, 0.95f, slope + 0.3f * (noise - 0.5f));
    const float snow = smoothstep(46.0f, 54.0f, height + 6.0f * (noise - 0.5f) + 30.0f * (patches - 0.5f)) *
                       (1.0f - 0.8f * steep);
    const float high = smoothstep(24.0f, 34.0f, height + 10.0f * (noise - 0.5f));
    const float outcrop = smoothstep(0.70f, 0.76f, patches) * (1.0f - shore);
    const float deep = 1.0f - smoothstep(kWaterLevel - 2.5f, kWaterLevel - 0.2f, height);
    float left = 1.0f;
    std::array<float, kOverlays> cover{};
    cover[kSnow] = snow, left -= cover[kSnow];
    cover[kRock] = std::max({high, steep, outcrop}) * left, left -= cover[kRock];
    cover[kShallows] = deep * left, left -= cover[kShallows];
    cover[kSand] = shore * left;
    return cover;
}

// The alpha map of every overlay over chunk (cx, cy).
std::array<std::vector<uint8_t>, kOverlays> chunk_alpha_maps(const GroundGrid &grid, uint32_t cx, uint32_t cy) {
    std::array<std::vector<uint8_t>, kOverlays> maps;
    for (auto &m : maps) m.resize(kCellsPerChunk * kCellsPerChunk);
    const float steps_per_cell = float(kStepsPerChunk) / float(kCellsPerChunk);
    for (uint32_t r = 0; r < kCellsPerChunk; ++r) {
        for (uint32_t q = 0; q < kCellsPerChunk; ++q) {
            const float gx = float(cx * kStepsPerChunk) + (float(q) + 0.5f) * steps_per_cell;
            const float gy = float(cy * kStepsPerChunk) + (float(r) + 0.5f) * steps_per_cell;
            const auto cover = ground_cover(grid.sample(gx, gy));
            for (size_t k = 0; k < kOverlays; ++k) maps[k][r * kCellsPerChunk + q] = uint8_t(cover[k] * 255.0f + 0.5f);
        }
    }
    return maps;
}

// MCVT order: 17 rows alternating 9 outer and 8 inner vertices; outer vertices lie on every second
// height sample, inner ones between them.
template <typename F> void for_each_vertex(F f) {
    for (uint32_t row = 0; row < 17; ++row) {
        const bool inner = row % 2 == 1;
        for (uint32_t col = 0; col < (inner ? 8u : 9u); ++col) f(2 * col + (inner ? 1 : 0), row);
    }
}

McnkSpec build_chunk(const GroundGrid &grid, uint32_t map_x, uint32_t map_y, uint32_t cx, uint32_t cy) {
    McnkSpec chunk;
    chunk.index_x = cx;
    chunk.index_y = cy;
    const uint32_t i0 = cx * kStepsPerChunk, j0 = cy * kStepsPerChunk;
    const float base = grid.at(i0, j0);
    const float east = float(map_x) * kTileYards + float(cx) * kChunkYards;
    const float south = float(map_y) * kTileYards + float(cy) * kChunkYards;
    chunk.position = {kMapCorner - south, kMapCorner - east, base};
    for_each_vertex([&](uint32_t step_x, uint32_t row) {
        chunk.heights.push_back(grid.at(i0 + step_x, j0 + row) - base);
        const auto n = grid.normal(i0 + step_x, j0 + row);
        auto byte = [](float v) { return int8_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)); };
        // Stored as (-z, -x, y) of the engine's normal.
        chunk.normals.push_back({byte(-n[2]), byte(-n[0]), byte(n[1])});
    });

    // Grass below, then up to three overlays that show in this chunk (the most used ones if there are
    // more), in the order of their texture ids.
    const auto maps = chunk_alpha_maps(grid, cx, cy);
    std::vector<std::pair<uint32_t, size_t>> used; // total alpha, overlay
    for (size_t k = 0; k < kOverlays; ++k) {
        uint32_t total = 0;
        for (uint8_t a : maps[k]) total += a;
        if (total > 0) used.push_back({total, k});
    }
    std::sort(used.rbegin(), used.rend());
    if (used.size() > 3) used.resize(3);
    std::sort(used.begin(), used.end(), [](const auto &a, const auto &b) { return a.second < b.second; });

    const uint32_t encoding = (cy * 16 + cx) % 3; // 0: 4-bit, 1: 8-bit, 2: compressed
    if (encoding != 0) chunk.flags |= 0x8000;
    chunk.layers.push_back(LayerSpec{});
    for (const auto &[total, k] : used) {
        LayerSpec layer;
        layer.texture_id = uint32_t(k + 1);
        if (encoding == 0) {
            layer.alpha = writers::pack_alpha_4bit(maps[k]);
        } else if (encoding == 1) {
            layer.alpha = maps[k];
        } else {
            layer.flags = 0x200;
            layer.alpha = writers::compress_alpha_rle(maps[k]);
        }
        chunk.layers.push_back(std::move(layer));
    }
    return chunk;
}

// The water of chunk (cx, cy): one instance over the cells whose ground dips below the water level.
std::optional<writers::LiquidInstanceSpec> chunk_water(const GroundGrid &grid, uint32_t cx, uint32_t cy) {
    std::array<bool, 64> wet{};
    uint32_t x0 = 8, y0 = 8, x1 = 0, y1 = 0;
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 8; ++c) {
            float lowest = 1e9f;
            for (uint32_t j = 0; j <= 2; ++j) {
                for (uint32_t i = 0; i <= 2; ++i) {
                    lowest = std::min(lowest, grid.at(cx * kStepsPerChunk + 2 * c + i, cy * kStepsPerChunk + 2 * r + j));
                }
            }
            if (lowest >= kWaterLevel) continue;
            wet[r * 8 + c] = true;
            x0 = std::min(x0, c), y0 = std::min(y0, r), x1 = std::max(x1, c), y1 = std::max(y1, r);
        }
    }
    if (x0 > x1) return std::nullopt;
    writers::LiquidInstanceSpec water;
    water.liquid_id = kLiquidWater;
    water.x_offset = uint8_t(x0), water.y_offset = uint8_t(y0);
    water.width = uint8_t(x1 - x0 + 1), water.height = uint8_t(y1 - y0 + 1);
    std::vector<uint8_t> bits((water.width * water.height + 7) / 8);
    bool all = true;
    for (uint32_t r = 0; r < water.height; ++r) {
        for (uint32_t c = 0; c < water.width; ++c) {
            const uint32_t i = r * water.width + c;
            if (wet[(y0 + r) * 8 + x0 + c]) {
                bits[i / 8] |= uint8_t(1u << (i % 8));
            } else {
                all = false;
            }
        }
    }
    if (!all) water.mask = bits;
    water.min_height = 1e9f, water.max_height = -1e9f;
    for (uint32_t r = 0; r <= water.height; ++r) {
        for (uint32_t c = 0; c <= water.width; ++c) {
            const float ripple = 0.15f * std::sin(float(cx * 8 + x0 + c) * 0.9f) * std::cos(float(cy * 8 + y0 + r) * 0.7f);
            const float h = kWaterLevel + ripple;
            water.heights.push_back(h);
            water.min_height = std::min(water.min_height, h), water.max_height = std::max(water.max_height, h);
        }
    }
    return water;
}

// Trees on a jittered grid wherever the ground is grass, well above the water.
std::vector<writers::ModelPlacementSpec> plant_trees(const GroundGrid &grid, uint32_t map_x, uint32_t map_y,
                                                    uint32_t land_x, uint32_t land_y) {
    std::vector<writers::ModelPlacementSpec> trees;
    constexpr uint32_t kSpots = 14;
    for (uint32_t sy = 0; sy < kSpots; ++sy) {
        for (uint32_t sx = 0; sx < kSpots; ++sx) {
            const uint32_t seed = 2000 + land_y * 2 + land_x;
            if (hash01(sx, sy, seed) > 0.45f) continue;
            const float gx = (float(sx) + 0.2f + 0.6f * hash01(sx, sy, seed + 1)) * float(kStepsPerTile) / float(kSpots);
            const float gy = (float(sy) + 0.2f + 0.6f * hash01(sx, sy, seed + 2)) * float(kStepsPerTile) / float(kSpots);
            const Ground ground = grid.sample(gx, gy);
            const float h = ground.height;
            const auto cover = ground_cover(ground);
            if (cover[kRock] + cover[kSand] + cover[kSnow] + cover[kShallows] > 0.2f || h < kWaterLevel + 4.0f) continue;
            writers::ModelPlacementSpec tree;
            tree.name_id = 0;
            // Ids unique over the whole map: a tile's trees number far fewer than a thousand.
            tree.unique_id = int32_t(100000 + (map_y * 64 + map_x) * 1000 + trees.size());
            tree.pos = {float(map_x) * kTileYards + gx * kStepYards, h, float(map_y) * kTileYards + gy * kStepYards};
            tree.rot = {0.0f, 360.0f * hash01(sx, sy, seed + 3), 0.0f};
            tree.scale = uint16_t(820 + 420 * hash01(sx, sy, seed + 4));
            trees.push_back(tree);
        }
    }
    return trees;
}

} // namespace

std::vector<uint8_t> build_terrain_tile(uint32_t map_x, uint32_t map_y, uint32_t land_x, uint32_t land_y, bool tower_here) {
    const GroundGrid grid(land_x, land_y);
    writers::TileLayout tile;
    tile.textures = {names::kGrass, names::kRock, names::kSand, names::kSnow, names::kShallows};
    tile.models = {names::kTree};
    tile.model_placements = plant_trees(grid, map_x, map_y, land_x, land_y);
    if (tower_here) {
        // On the first tile the tower stands on the grass between the mountain and the lake.
        const float gx = kTowerAcross * kStepsPerTile, gy = kTowerDown * kStepsPerTile;
        const float h = grid.sample(gx, gy).height;
        writers::ObjectPlacementSpec tower;
        tower.unique_id = int32_t(7000000 + map_y * 64 + map_x);
        tower.pos = {float(map_x) * kTileYards + gx * kStepYards, h, float(map_y) * kTileYards + gy * kStepYards};
        tower.rot = {0.0f, kTowerHeading, 0.0f};
        tower.extents = {tower.pos[0] - 8, tower.pos[1], tower.pos[2] - 8, tower.pos[0] + 8, tower.pos[1] + 24, tower.pos[2] + 8};
        tile.objects = {names::kTower};
        tile.object_placements = {tower};
    }
    std::vector<writers::ChunkLiquidSpec> liquids;
    for (uint32_t cy = 0; cy < 16; ++cy) {
        for (uint32_t cx = 0; cx < 16; ++cx) {
            tile.chunks.push_back(build_chunk(grid, map_x, map_y, cx, cy));
            if (auto water = chunk_water(grid, cx, cy)) liquids.push_back({cy * 16 + cx, {*water}});
        }
    }
    tile.mh2o = writers::build_mh2o(liquids);
    return writers::build_adt(tile);
}

float coast_height(float x, float y) { return landscape_height(x, y); }

std::string tile_name(uint32_t x, uint32_t y) {
    return names::kMapFolder + names::kMap + "_" + std::to_string(x) + "_" + std::to_string(y) + ".adt";
}

std::vector<NamedFile> coast_tiles() {
    std::vector<NamedFile> tiles;
    for (uint32_t y = 0; y < kTilesAcross; ++y) {
        for (uint32_t x = 0; x < kTilesAcross; ++x) {
            tiles.push_back({tile_name(kFirstTileX + x, kFirstTileY + y),
                             build_terrain_tile(kFirstTileX + x, kFirstTileY + y, x, y, x == 0 && y == 0)});
        }
    }
    return tiles;
}

NamedFile coast_wdt() {
    writers::WdtSpec desc;
    std::vector<writers::WdtTile> tiles;
    for (uint32_t y = 0; y < kTilesAcross; ++y) {
        for (uint32_t x = 0; x < kTilesAcross; ++x) tiles.push_back({uint8_t(kFirstTileX + x), uint8_t(kFirstTileY + y), 1});
    }
    desc.tiles = tiles;
    return {names::kMapFolder + names::kMap + ".wdt", writers::build_wdt(desc)};
}

NamedFile tower_wdt() {
    writers::WdtSpec desc;
    desc.header_flags = 0x1; // the map is one world object
    desc.global_wmo_name = names::kTower;
    writers::WdtPlacement placement;
    placement.unique_id = 7002;
    placement.position[0] = kMapCorner - 40.0f;
    placement.position[1] = kMapCorner - 40.0f;
    placement.rotation[1] = 90.0f;
    desc.global_wmo_placement = placement;
    return {"World\\Maps\\" + names::kTowerMap + "\\" + names::kTowerMap + ".wdt", writers::build_wdt(desc)};
}

} // namespace ironquay::sample
