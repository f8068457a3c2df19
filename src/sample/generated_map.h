#pragma once
// A client holding one terrain map of any shape, for measuring and testing the map-wide commands and the
// streaming of a map: the sample client's four tiles repeated over the requested tile positions with the
// sample textures, or, built, every tile cut at its own position from one landscape with its trees and a
// tower now and then, and the models and world objects they place.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ironquay::sample {

struct GeneratedMap {
    std::string map = "Generated";               // World\Maps\<map>\<map>.wdt
    std::vector<std::pair<uint8_t, uint8_t>> tiles; // (x, y) positions the WDT lists
    std::vector<std::pair<uint8_t, uint8_t>> absent; // listed positions whose tile file is left out
    bool built = false; // each tile made for its position (slower: about a tenth of a second a tile a core)
};

// A square block of side × side tiles starting at (first, first).
GeneratedMap square_map(const std::string &map, int side, uint8_t first = 16, bool built = false);

// Writes the client (dir/Data/common.mpq and the locale folder). False with the reason in error.
bool write_generated_map(const std::string &dir, const GeneratedMap &map, std::string &error);

} // namespace ironquay::sample
