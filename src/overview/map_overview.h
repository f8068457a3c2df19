#pragma once
// A whole map at a glance: every terrain tile the map's WDT lists, read from the client's archives, its
// albedo baked by ADTBaker, laid out as one mosaic. Tiles are read, parsed and baked on worker threads,
// each with its own MPQManager, ADTLoader and ADTBaker; the calling thread decodes each texture once for
// all tiles and hands the workers the images.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ironquay::overview {

struct MapOverviewOptions {
    std::string client_dir, locale;
    std::string map;        // the map's folder name under World\Maps, e.g. "SampleCoast"
    int32_t tile_size = 256; // pixels per tile in the mosaic, 1 to 4096
    int32_t jobs = 0;        // worker threads; 0 for one per core
};

struct MapOverview {
    bool ok = false;
    std::string error;
    int32_t first_x = 0, first_y = 0; // the tile at the mosaic's top-left corner
    int32_t columns = 0, rows = 0;    // tiles across and down: the box around the map's tiles
    int32_t width = 0, height = 0;    // pixels
    // RGBA, rows top to bottom: tile (x, y) at column x − first_x, row y − first_y, image x along engine +x
    // and y along +z as the baker lays a tile out. Transparent where the map has no tile.
    std::vector<uint8_t> rgba;
    int64_t tiles = 0;             // listed in the WDT
    int64_t baked = 0;             // of them baked
    int64_t textures = 0;          // distinct textures the tiles name
    int64_t textures_missing = 0;  // of them not in the archives or not decodable
    int32_t jobs = 0;              // worker threads used
    double seconds = 0.0;          // reading, parsing and baking the tiles
    std::vector<std::string> warnings;
};

// `progress(done, total)` is called on the calling thread as tiles finish.
MapOverview build_map_overview(const MapOverviewOptions &options,
                               const std::function<void(int64_t, int64_t)> &progress = {});

} // namespace ironquay::overview
