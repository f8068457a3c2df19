#include "sample/generated_map.h"

#include "sample/sample_client.h"
#include "writers/mpq_maker.h"
#include "writers/wdt_builder.h"

#include <algorithm>
#include <filesystem>

namespace ironquay::sample {

GeneratedMap square_map(const std::string &map, int side, uint8_t first) {
    GeneratedMap out;
    out.map = map;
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
    // Every texture of the sample client, in the copy a reader of the whole client sees.
    for (const SampleArchive &archive : sample.archives) {
        for (const SampleFile &file : archive.files) {
            if (file.name.size() > 4 && file.name.compare(file.name.size() - 4, 4, ".blp") == 0) {
                files.push_back({file.name, sample.find(file.name)->bytes, true});
            }
        }
    }
    writers::WdtSpec wdt;
    std::vector<writers::WdtTile> listed;
    const std::string folder = "World\\Maps\\" + map.map + "\\";
    for (size_t i = 0; i < map.tiles.size(); ++i) {
        const auto [x, y] = map.tiles[i];
        listed.push_back({x, y, 1});
        if (std::find(map.absent.begin(), map.absent.end(), map.tiles[i]) != map.absent.end()) continue;
        const std::string name = folder + map.map + "_" + std::to_string(x) + "_" + std::to_string(y) + ".adt";
        files.push_back({name, tiles[i % tiles.size()]->bytes, true});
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
