/*
 * Writes a client whose single archive holds one terrain map over chosen tile positions.
 * square_map fills in a description, and write_generated_map turns it into files: textures and,
 * for a built map, models and world objects from the sample client, then the tile files, then the
 * WDT. Tiles are either copies of the sample's own or cut from one landscape by build_tiles on
 * several threads.
 */
#include "sample/generated_map.h"

#include "sample/sample_client.h"
#include "sample/sample_client_parts.h"
#include "writers/mpq_maker.h"
#include "writers/wdt_builder.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace ironquay::sample {

namespace {

// A tower on every third tile of every third row of a built map.
constexpr int kTowerEvery = 3;

// Tiles built side by side: each is independent, and a 16 x 16 map takes half a minute on one core.
std::vector<std::vector<uint8_t>> build_tiles(const GeneratedMap &map, const std::vector<size_t> &wanted) {
    // The corner comes from all listed tiles, not just the wanted ones, so leaving a tile out does
    // not shift the landscape or the towers.
    uint8_t min_x = 255, min_y = 255;
    for (const auto &[x, y] : map.tiles) min_x = std::min(min_x, x), min_y = std::min(min_y, y);
    std::vector<std::vector<uint8_t>> out(wanted.size());
    std::atomic<size_t> next{0};
    auto work = [&]() {
        // The atomic counter gives each index to one thread, and out already has its full size, so
        // each thread writes its own slots without a lock.
        for (size_t k = next++; k < wanted.size(); k = next++) {
            const auto [x, y] = map.tiles[wanted[k]];
            // With the corner at 16, tile (19, 16) is land (3, 0) and gets a tower; (17, 16) is
            // land (1, 0) and does not.
            const uint32_t land_x = uint32_t(x - min_x), land_y = uint32_t(y - min_y);
            out[k] = build_terrain_tile(x, y, land_x, land_y, land_x % kTowerEvery == 0 && land_y % kTowerEvery == 0);
        }
    };
    // The clamp also turns an unknown core count of 0 into 1.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread works too; with one thread the pool stays empty.
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    return out;
}

bool is_tile(const std::string &name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".adt") == 0; }
bool is_map(const std::string &name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".wdt") == 0; }

} // namespace

// Goes row by row: side 2 from 16 gives (16,16), (17,16), (16,17), (17,17). first + side must not
// pass 256, or positions wrap in uint8_t.
GeneratedMap square_map(const std::string &map, int side, uint8_t first, bool built) {
    GeneratedMap out;
    out.map = map;
    out.built = built;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) out.tiles.emplace_back(uint8_t(first + x), uint8_t(first + y));
    }
    return out;
}

bool write_generated_map(const std::string &dir, const GeneratedMap &map, std::string &error) {
    const SampleClient sample = build_sample_client(dir);
    std::vector<writers::MpqFile> files;
    std::vector<const SampleFile *> tiles;
    for (const std::string &name : sample.tiles) tiles.push_back(sample.find(name));
    // Every texture of the sample client (and for a built map its models and world objects too), in the
    // copy a reader of the whole client sees.
    for (const SampleArchive &archive : sample.archives) {
        for (const SampleFile &file : archive.files) {
            const bool texture = file.name.size() > 4 && file.name.compare(file.name.size() - 4, 4, ".blp") == 0;
            const bool object = map.built && !is_tile(file.name) && !is_map(file.name) && file.name.find("World\\") == 0;
            // Comparing addresses keeps one copy of a name held by several archives: the one find
            // picks.
            if ((texture || object) && sample.find(file.name) == &file) files.push_back({file.name, file.bytes, true});
        }
    }
    writers::WdtSpec wdt;
    std::vector<writers::WdtTile> listed;
    std::vector<size_t> present;
    const std::string folder = "World\\Maps\\" + map.map + "\\";
    for (size_t i = 0; i < map.tiles.size(); ++i) {
        const auto [x, y] = map.tiles[i];
        // An absent tile stays listed in the WDT; only its file is left out.
        listed.push_back({x, y, 1});
        if (std::find(map.absent.begin(), map.absent.end(), map.tiles[i]) == map.absent.end()) present.push_back(i);
    }
    std::vector<std::vector<uint8_t>> built;
    // Results come back in the order of present, so built[k] belongs to present[k].
    if (map.built) built = build_tiles(map, present);
    for (size_t k = 0; k < present.size(); ++k) {
        const auto [x, y] = map.tiles[present[k]];
        const std::string name = folder + map.map + "_" + std::to_string(x) + "_" + std::to_string(y) + ".adt";
        // Sample tiles repeat by list position, not by k: with four of them, position 5 takes tile
        // 1 whichever tiles are absent.
        files.push_back({name, map.built ? std::move(built[k]) : tiles[present[k] % tiles.size()]->bytes, true});
    }
    wdt.tiles = listed;
    files.push_back({folder + map.map + ".wdt", writers::build_wdt(wdt), false});
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir) / "Data" / kSampleLocale, ec);
    std::string why;
    if (!writers::write_mpq(dir + "/Data/common.mpq", files, 2, &why)) {
        error = "cannot write " + dir + "/Data/common.mpq: " + why;
        return false;
    }
    return true;
}

} // namespace ironquay::sample
