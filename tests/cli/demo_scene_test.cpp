// The demo project's scene, driven through the runner: tests/cli/demo_scene.json makes the library calls
// the addon's map streamer makes for the demo's tile on the sample client (the map, the tile's ground and
// layers, then each model and world object once, all from archive bytes), and what each gives is counted
// here, with the instances the streamer places.
#include "cli/runner.h"
#include "sample/sample_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

size_t packed_count(const Json &value) { return value.at("value").size(); }

std::vector<uint8_t> base64_bytes(const std::string &text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        const size_t value = alphabet.find(ch);
        if (value == std::string::npos) break; // padding
        bits = bits << 6 | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

// The runner's output lines by the steps' "as" names; every step must run without an error.
std::map<std::string, Json> run_named(const std::string &script, std::vector<std::string> *reads = nullptr) {
    std::ostringstream out, err;
    EXPECT_EQ(ironquay::cli::run_script(script, out, err), 0) << err.str();
    std::map<std::string, Json> results;
    const Json steps = Json::parse(script);
    std::istringstream lines(out.str());
    size_t step = 0;
    for (std::string line; std::getline(lines, line); ++step) {
        const Json result = Json::parse(line);
        EXPECT_FALSE(result.contains("error")) << line.substr(0, 300);
        for (const Json &message : result["messages"]) EXPECT_NE(message[0], "error") << message.dump();
        if (steps[step].contains("as")) results[steps[step]["as"]] = result["result"];
        if (reads && steps[step].value("method", "") == "read_file") reads->push_back(steps[step]["args"][0]);
    }
    EXPECT_EQ(step, steps.size());
    return results;
}

TEST(DemoScene, TheRunnerBuildsTheTileAsTheStreamerDoes) {
    const fs::path dir = fs::path(::testing::TempDir()) / "demo_scene";
    fs::remove_all(dir);
    ASSERT_TRUE(ironquay::sample::write_sample_client((dir / "client").string()));
    std::ifstream in(IRONQUAY_DEMO_SCENE);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With '/' only, as they go into JSON unescaped.
    script = replaced(script, "@CLIENT_DIR@", (dir / "client").generic_string());
    std::vector<std::string> reads;
    std::map<std::string, Json> results = run_named(script, &reads);
    // The same tile as a dictionary, for its chunks' holes and liquid masks.
    const Json whole = run_named(Json::array({
        {{"new", "MPQManager"}, {"as", "mpq"}},
        {{"call", "mpq"}, {"method", "open_client"}, {"args", {(dir / "client").generic_string(), "enUS"}}},
        {{"call", "mpq"}, {"method", "read_file"}, {"args", {"World\\Maps\\SampleCoast\\SampleCoast_31_31.adt"}}, {"as", "bytes"}},
        {{"new", "ADTLoader"}, {"as", "adt"}},
        {{"call", "adt"}, {"method", "load_adt_from_bytes"}, {"args", {{{"@var", "bytes"}}}}, {"as", "tile"}},
    }).dump())["tile"];
    ASSERT_TRUE(whole.contains("chunks"));

    // The map lists the tile; the streamer reads every texture the tile names (for the bake and the layers).
    bool listed = false;
    for (const Json &entry : results["wdt"]["tiles"]) listed |= entry["x"] == 31 && entry["y"] == 31;
    EXPECT_TRUE(listed);
    const Json &tile = results["tile"];
    const std::vector<std::string> textures = tile["textures"]["value"].get<std::vector<std::string>>();
    ASSERT_GE(reads.size(), 3 + textures.size());
    EXPECT_EQ(std::vector<std::string>(reads.begin() + 2, reads.begin() + 2 + long(textures.size())), textures);
    EXPECT_EQ(results["albedo"]["width"], 256);
    const Json &splat = results["splat"];
    EXPECT_EQ(splat["textures"]["value"].get<std::vector<std::string>>(), textures);
    EXPECT_EQ(splat["layer_indices"]["width"], 16);
    EXPECT_EQ(splat["alpha"]["width"], 1024);

    // The ground: every chunk's 145 vertices, four triangles per open cell.
    const Json &ground = tile["ground"];
    ASSERT_EQ(ground.size(), 13u);
    size_t open_cells = 0;
    for (const Json &chunk : whole["chunks"]) {
        const int holes = chunk["holes"];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) open_cells += (holes >> (4 * (r / 2) + c / 2)) & 1 ? 0 : 1;
    }
    EXPECT_EQ(packed_count(ground[0]), whole["chunks"].size() * 145);
    EXPECT_EQ(packed_count(ground[4]), whole["chunks"].size() * 145);
    EXPECT_EQ(packed_count(ground[12]), open_cells * 12);

    // The water: every set cell of every liquid mask, two triangles.
    size_t wet_cells = 0;
    for (const Json &chunk : whole["chunks"]) {
        for (const Json &liquid : chunk["liquids"]) {
            for (uint8_t cell : base64_bytes(liquid["mask"]["base64"])) wet_cells += cell ? 1 : 0;
        }
    }
    ASSERT_GT(wet_cells, 0u);
    ASSERT_GE(tile["liquids"].size(), 1u);
    size_t water_triangles = 0;
    for (const Json &liquid : tile["liquids"]) water_triangles += packed_count(liquid["arrays"][12]) / 3;
    EXPECT_EQ(water_triangles, wet_cells * 2);
    // Each model built once from its batch surfaces, every surface textured from the archives.
    auto expect_textured = [&](const Json &surfaces, size_t count) {
        ASSERT_EQ(surfaces.size(), count);
        for (const Json &surface : surfaces) {
            EXPECT_GT(packed_count(surface["arrays"][12]), 0u);
            EXPECT_EQ(results["texture " + surface["texture"].get<std::string>()]["@type"], "Image") << surface["texture"];
        }
    };
    expect_textured(results["tree_surfaces"], 3);
    // The tower from its root and the two group files the archives hold (the loop stops at the third):
    // the walls, windows and roof, then the cistern with its water.
    EXPECT_EQ(results["has_group_0"], true);
    EXPECT_EQ(results["has_group_1"], true);
    EXPECT_EQ(results["has_group_2"], false);
    expect_textured(results["tower_surfaces_0"], 3);
    EXPECT_TRUE(results["tower_liquid_0"].empty());
    expect_textured(results["tower_surfaces_1"], 1);
    EXPECT_GT(packed_count(results["tower_liquid_1"]["arrays"][12]), 0u);

    // The instances the streamer makes: a model at each model placement, and under each world-object placement
    // the doodads of the default set and of the placement's own set. The sample places one model, the tree,
    // everywhere: one MultiMesh for the tile's trees and one for the tower's.
    const Json &model_names = tile["m2_names"]["value"];
    std::map<std::string, size_t> instances;
    for (const Json &placement : tile["m2_placements"]) instances[model_names.at(placement["name_id"].get<size_t>())]++;
    const Json &tower = results["tower"];
    ASSERT_EQ(tile["wmo_placements"].size(), 1u);
    const int doodad_set = tile["wmo_placements"][0]["doodad_set"];
    size_t doodads = 0;
    for (int set : doodad_set == 0 ? std::vector<int>{0} : std::vector<int>{0, doodad_set}) {
        const Json &range = tower["doodad_sets"].at(size_t(set));
        for (int d = range["start"]; d < range["start"].get<int>() + range["count"].get<int>(); ++d) {
            instances[tower["doodad_placements"].at(size_t(d))["name"]]++;
            ++doodads;
        }
    }
    EXPECT_EQ(doodads, 2u);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances["World\\SampleCoast\\Doodads\\Tree.m2"], tile["m2_placements"].size() + doodads);
    EXPECT_GT(tile["m2_placements"].size(), 1u);
}

} // namespace
