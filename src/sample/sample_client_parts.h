#pragma once
// The pieces of the sample client: procedural noise, textures, terrain and objects. Only sample_client*.cpp
// include this; everything else goes through sample_client.h.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ironquay::sample {

// One file as it goes into an archive: its stored name (backslashes) and bytes.
struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Stored names, shared by the parts that refer to each other (a tile names its textures and objects).
namespace names {
inline const std::string kMap = "SampleCoast";
inline const std::string kTowerMap = "SampleTower";
inline const std::string kMapFolder = "World\\Maps\\SampleCoast\\";
inline const std::string kTileset = "Tileset\\SampleCoast\\";
inline const std::string kDoodads = "World\\SampleCoast\\Doodads\\";
inline const std::string kBuildings = "World\\SampleCoast\\Buildings\\";
inline const std::string kGrass = kTileset + "Grass.blp";
inline const std::string kRock = kTileset + "Rock.blp";
inline const std::string kSand = kTileset + "Sand.blp";
inline const std::string kSnow = kTileset + "Snow.blp";
inline const std::string kShallows = kTileset + "Shallows.blp";
inline const std::string kTree = kDoodads + "Tree.m2";
inline const std::string kTreeSkin = kDoodads + "Tree00.skin";
inline const std::string kBark = kDoodads + "Bark.blp";
inline const std::string kLeaves = kDoodads + "Leaves.blp";
inline const std::string kTower = kBuildings + "Tower.wmo";
inline const std::string kWall = kBuildings + "Wall.blp";
inline const std::string kRoof = kBuildings + "Roof.blp";
inline const std::string kWindow = kBuildings + "Window.blp";
} // namespace names

// Map tiles: a 2 x 2 block; the first one in the map's row order holds the mountain and the lake that the
// demo bakes.
constexpr uint32_t kFirstTileX = 31, kFirstTileY = 31, kTilesAcross = 2;
constexpr float kTileYards = 533.33333f;
constexpr float kChunkYards = kTileYards / 16.0f;
constexpr float kWaterLevel = 4.0f;

// The tower's spot on the first tile, as fractions of the tile from its corner, and its heading in degrees.
constexpr float kTowerAcross = 0.58f, kTowerDown = 0.40f, kTowerHeading = 30.0f;

// ---- noise -------------------------------------------------------------------------------------------

inline uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

inline float hash01(uint32_t x, uint32_t y, uint32_t seed) {
    return float(hash3(x, y, seed) & 0xFFFFFFu) / 16777215.0f;
}

// Value noise on a lattice that repeats every `period` cells, so a texture built on it tiles.
inline float tiled_noise(float x, float y, int period, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const float tx = x - fx, ty = y - fy;
    const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
    auto wrap = [period](long i) { const long m = i % period; return uint32_t(m < 0 ? m + period : m); };
    const long ix = long(fx), iy = long(fy);
    const uint32_t x0 = wrap(ix), x1 = wrap(ix + 1), y0 = wrap(iy), y1 = wrap(iy + 1);
    const float a = hash01(x0, y0, seed), b = hash01(x1, y0, seed);
    const float c = hash01(x0, y1, seed), d = hash01(x1, y1, seed);
    const float top = a + (b - a) * sx, bottom = c + (d - c) * sx;
    return top + (bottom - top) * sy;
}

// Octaves of tiled noise over (u, v) in [0, 1): the first has `period` cells across, each next one twice
// as many at half the weight. Result in [0, 1].
inline float tiled_fbm(float u, float v, int period, int octaves, uint32_t seed) {
    float sum = 0.0f, weight = 0.5f, total = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        sum += weight * tiled_noise(u * float(period), v * float(period), period, seed + uint32_t(o) * 101u);
        total += weight;
        weight *= 0.5f;
        period *= 2;
    }
    return sum / total;
}

inline float smoothstep(float edge0, float edge1, float x) {
    const float t = std::fmin(1.0f, std::fmax(0.0f, (x - edge0) / (edge1 - edge0)));
    return t * t * (3.0f - 2.0f * t);
}

// ---- parts -------------------------------------------------------------------------------------------

// sample_client_textures.cpp: BLP textures, each with its full mip chain.
NamedFile grass_texture();     // DXT1, opaque
NamedFile old_grass_texture(); // palettised without alpha: the copy the patch replaces
NamedFile rock_texture();      // palettised, 8-bit alpha
NamedFile sand_texture();      // uncompressed
NamedFile snow_texture();      // DXT5
NamedFile shallows_texture();  // palettised, 4-bit alpha
NamedFile bark_texture();      // DXT3
NamedFile leaves_texture();    // palettised, 1-bit alpha
NamedFile wall_texture();      // DXT1, opaque
NamedFile roof_texture();      // DXT1 with 1-bit alpha
NamedFile window_texture();    // palettised, 4-bit alpha

// sample_client_terrain.cpp: the map definitions and the terrain tiles.
NamedFile coast_wdt();                     // the terrain map's tiles
NamedFile tower_wdt();                     // a map made of the tower alone
std::vector<NamedFile> coast_tiles();      // in the WDT's order
std::string tile_name(uint32_t x, uint32_t y);
// The coast's ground height in yards at a point given in tiles from the first tile's corner.
float coast_height(float x, float y);
// A terrain tile at map position (map_x, map_y) cut from the landscape at (land_x, land_y) tiles from
// the first tile: its trees, and the tower on it where `tower` is set.
std::vector<uint8_t> build_terrain_tile(uint32_t map_x, uint32_t map_y, uint32_t land_x, uint32_t land_y, bool tower);

// sample_client_objects.cpp: the tree model with its skin, and the tower with its two groups.
std::vector<NamedFile> tree_model();  // Tree.m2, Tree00.skin
std::vector<NamedFile> tower_object(); // Tower.wmo, Tower_000.wmo, Tower_001.wmo

} // namespace ironquay::sample
