// A tile exported with its placements filled from a client's archives, against reading and parsing each
// unique asset once plus the tile, in the same run. The generated client's tile holds 2,000 placements of
// 20 models and 5 world objects (each object with doodad sets naming those models); the sample client's
// four tiles are measured the same way. Counters give the file's size against the unique assets' meshes and
// textures: the tile exported without the client (terrain, albedo, empty nodes) plus each asset exported on
// its own.
#include "archive/mpq_manager.h"
#include "common/engine_text.h"
#include "common/path_rules.h"
#include "gltf/client_assets.h"
#include "gltf/gltf_export.h"
#include "gltf/gltf_export_parts.h"
#include "gltf/gltf_placed_assets.h"
#include "sample/sample_client.h"
#include "support/engine_values.h"
#include "terrain/adt_loader.h"
#include "texture/adt_baker.h"
#include "texture/blp_loader.h"
#include "writers/adt_builder.h"
#include "writers/blp_writer.h"
#include "writers/m2_builder.h"
#include "writers/mpq_maker.h"
#include "writers/wmo_builder.h"

#include "glb_size.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <set>
#include <streambuf>

using namespace godot;
using namespace ironquay::sample;
using namespace ironquay::gltf;

namespace {

constexpr int32_t kAlbedoSize = 256; // the terrain's albedo; the placements are what is measured
constexpr int kModels = 20, kObjects = 5, kModelPlacements = 1900, kObjectPlacements = 100;

// A 64 x 64 texture of its own pattern, so no two compress alike.
std::vector<uint8_t> texture(uint32_t seed) {
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (uint32_t i = 0; i < 64 * 64; ++i) {
        const uint32_t h = (i * 2654435761u) ^ (seed * 40503u);
        rgba[i * 4] = uint8_t(h >> 3), rgba[i * 4 + 1] = uint8_t((i / 64) * 4 + seed), rgba[i * 4 + 2] = uint8_t(i % 64 * 4);
        rgba[i * 4 + 3] = 255;
    }
    return ironquay::writers::make_blp_uncompressed(64, 64, rgba);
}

// A world object: two groups, each a wall of grid cells, textured by two materials; its first doodad set
// names four of the models and its second two more.
std::vector<ironquay::writers::MpqFile> world_object(int o, const std::string &name) {
    using namespace ironquay::writers;
    WmoRootBuilder root;
    const std::string stem = name.substr(0, name.size() - 4);
    WmoMaterialSpec wall, roof;
    wall.texture0 = root.texture(stem + "Wall.blp");
    roof.texture0 = root.texture(stem + "Roof.blp");
    root.material(wall);
    root.material(roof);
    root.doodad_set("Set_$DefaultGlobal", 0, 4).doodad_set("Set_Extra", 4, 2);
    for (int d = 0; d < 6; ++d) {
        WmoDoodadSpec doodad;
        doodad.pos = {float(d) * 3.0f, 1.0f, 0.5f * float(d)};
        doodad.scale = 0.5f + 0.1f * float(d);
        root.doodad("World\\Sample\\Doodad" + std::to_string((o * 3 + d) % kModels) + ".m2", doodad);
    }
    root.group_count(2);
    std::vector<MpqFile> files{{name, root.build(), true}, {stem + "Wall.blp", texture(100 + o), true},
                               {stem + "Roof.blp", texture(200 + o), true}};
    for (int g = 0; g < 2; ++g) {
        WmoGroupBuilder group;
        const int side = 30 + 5 * o;
        for (int y = 0; y <= side; ++y) {
            for (int x = 0; x <= side; ++x) {
                group.vertex(float(x), float(g) * 2.0f, float(y)).normal(0, 1, 0).uv(float(x) / 8, float(y) / 8);
                group.color_bgra(200, 200, 200, 255);
            }
        }
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const uint16_t a = uint16_t(y * (side + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + side + 1), d = uint16_t(c + 1);
                group.triangle(a, b, d).triangle(a, d, c);
            }
        }
        const uint16_t half = uint16_t(side * side * 3);
        group.batch({0, half, 0, uint16_t((side + 1) * (side + 1) - 1), 0, 0});
        group.batch({half, half, 0, uint16_t((side + 1) * (side + 1) - 1), 0, 1});
        char number[16];
        std::snprintf(number, sizeof number, "_%03d.wmo", g);
        files.push_back({stem + number, group.build(), true});
    }
    return files;
}

// The generated client: the writers' full sample tile with its placements raised to 2,000, its 20 models
// (a few hundred vertices each, a texture of their own) and 5 world objects, and its ground textures.
std::vector<ironquay::writers::MpqFile> placed_client_files(std::string &tile_name) {
    using namespace ironquay::writers;
    TileLayout tile = sample_tile_layout();
    tile.model_placements.clear();
    tile.object_placements.clear();
    for (int k = 0; k < kModelPlacements; ++k) {
        ModelPlacementSpec p;
        p.name_id = k % kModels;
        p.unique_id = 1000 + k;
        p.pos = {float(k % 50) * 10.0f, 10.0f, float(k / 50) * 13.0f};
        p.rot = {0.0f, float(k % 360), 0.0f};
        p.scale = uint16_t(768 + k % 512);
        tile.model_placements.push_back(p);
    }
    for (int k = 0; k < kObjectPlacements; ++k) {
        ObjectPlacementSpec p;
        p.name_id = k % kObjects;
        p.unique_id = 5000 + k;
        p.pos = {float(k % 10) * 50.0f, 20.0f, float(k / 10) * 50.0f};
        p.rot = {0.0f, float(k * 7 % 360), 0.0f};
        p.doodad_set = uint16_t(k % 2);
        tile.object_placements.push_back(p);
    }
    std::vector<MpqFile> files;
    for (size_t t = 0; t < tile.textures.size(); ++t) files.push_back({tile.textures[t], texture(uint32_t(t)), true});
    for (int m = 0; m < kModels; ++m) {
        SampleM2Spec shape;
        shape.vertices = 300 + 40 * uint32_t(m), shape.triangles = 400 + 50 * uint32_t(m), shape.batches = 2;
        shape.bones = 4, shape.sequences = 1, shape.keys_per_sequence = 2;
        SampleM2 model = sample_m2(shape);
        const std::string skin_texture = "World\\Sample\\Doodad" + std::to_string(m) + "Skin.blp";
        model.model.textures = {{0, 0, skin_texture, true}, {0, 0, skin_texture, true}, {0, 0, skin_texture, true}};
        files.push_back({tile.models[size_t(m)], model.model.build(), true});
        files.push_back({skin_path_next_to(tile.models[size_t(m)]), model.skin.build(), true});
        files.push_back({skin_texture, texture(50 + uint32_t(m)), true});
    }
    for (int o = 0; o < kObjects; ++o) {
        for (MpqFile &f : world_object(o, tile.objects[size_t(o)])) files.push_back(std::move(f));
    }
    tile_name = "World\\Maps\\Placed\\Placed_30_30.adt";
    files.push_back({tile_name, build_adt(tile), true});
    return files;
}

// A client and the tiles to measure in it: the generated one, or the sample client's four.
struct Client {
    ironquay::testing::ScratchDir dir;
    std::vector<std::string> tiles;
    Ref<MPQManager> archives;

    void open() {
        archives.instantiate();
        archives->open_client(ironquay::testing::gstr(dir.str()), "enUS");
    }
};

// Both clients are written before either is opened. The archive library (as of 9.22) closes descriptor 0
// after an open that fails, and creating an archive first tries to open it: once stdin is closed that way,
// an archive opened next may be given descriptor 0, and writing another archive closes it under its reader.
struct Clients {
    Client generated, sample;
    Clients() {
        std::string tile;
        const auto files = placed_client_files(tile);
        ironquay::writers::write_mpq(generated.dir.str() + "/Data/common.mpq", files, 2);
        generated.tiles = {tile};
        sample.tiles = write_sample_client(sample.dir.str())->tiles;
        generated.open();
        sample.open();
    }
};

Clients &clients() {
    static Clients *both = new Clients;
    return *both;
}

Client &client_of(const benchmark::State &state) { return state.range(0) < 0 ? clients().generated : clients().sample; }
const std::string &tile_of(const benchmark::State &state) {
    Client &c = client_of(state);
    return c.tiles[size_t(state.range(0) < 0 ? 0 : state.range(0))];
}

// The export `ironquay gltf TILE --client` makes, as it makes it: the tile read and parsed, its textures
// read from the archives and decoded, its albedo baked (beside the terrain's streams), every placement
// filled, the file serialised.
size_t export_tile(Client &client, const std::string &tile_name, bool fill, size_t *placements = nullptr) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    const Dictionary tile = loader->load_adt_from_bytes(client.archives->read_file(ironquay::testing::gstr(tile_name)));
    TextureFinder finder({});
    finder.use_archives(client.archives);
    Dictionary cache;
    const PackedStringArray names = tile["textures"];
    for (const String &name : names) cache[name] = finder.image(name);
    const std::function<Ref<Image>()> bake = [&tile, &cache] {
        Ref<ADTBaker> baker;
        baker.instantiate();
        return baker->bake_tile_albedo(tile, cache, String(), kAlbedoSize);
    };
    GltfExport out;
    PlacedAssets placed(client.archives, finder, out);
    std::string error;
    export_adt(tile, bake, "tile", out, error, fill ? &placed : nullptr);
    if (placements) *placements = size_t(placed.filled());
    return serialised_glb_size(out.document);
}

// The unique names a tile's placements and its world objects' doodads bring.
struct UniqueAssets {
    std::set<std::string> models, objects;
};

UniqueAssets unique_assets(Client &client, const Dictionary &tile) {
    UniqueAssets out;
    const PackedStringArray models = tile["m2_names"], objects = tile["wmo_names"];
    for (const String &m : models) out.models.insert(ironquay::archive_lookup_key(ironquay::utf8_of(m)));
    for (const String &o : objects) {
        out.objects.insert(ironquay::archive_lookup_key(ironquay::utf8_of(o)));
        const Array doodads = read_client_world_object(client.archives, ironquay::utf8_of(o)).value.get("doodad_placements", Array());
        for (int64_t d = 0; d < doodads.size(); ++d) {
            out.models.insert(ironquay::archive_lookup_key(ironquay::utf8_of(Dictionary(doodads[d]).get("name", String()))));
        }
    }
    return out;
}

void BM_ParseTileAndUniqueAssets(benchmark::State &state) {
    Client &client = client_of(state);
    Ref<ADTLoader> loader;
    loader.instantiate();
    Ref<BLPLoader> blp;
    blp.instantiate();
    const UniqueAssets assets =
        unique_assets(client, loader->load_adt_from_bytes(client.archives->read_file(ironquay::testing::gstr(tile_of(state)))));
    for (auto _ : state) {
        const Dictionary tile = loader->load_adt_from_bytes(client.archives->read_file(ironquay::testing::gstr(tile_of(state))));
        benchmark::DoNotOptimize(tile);
        std::set<std::string> textures;
        for (const std::string &m : assets.models) {
            const Dictionary model = read_client_model(client.archives, m, false).value;
            const PackedStringArray names = model.get("textures", PackedStringArray());
            for (const String &t : names) textures.insert(ironquay::archive_lookup_key(ironquay::utf8_of(t)));
        }
        for (const std::string &o : assets.objects) {
            const Dictionary object = read_client_world_object(client.archives, o).value;
            const PackedStringArray names = object.get("textures", PackedStringArray());
            for (const String &t : names) textures.insert(ironquay::archive_lookup_key(ironquay::utf8_of(t)));
        }
        // The assets' textures decoded, as the export decodes them; the ground's belong to the bake.
        for (const std::string &t : textures) {
            if (!t.empty()) benchmark::DoNotOptimize(blp->load_image_from_bytes(client.archives->read_file(ironquay::testing::gstr(t))));
        }
    }
    state.counters["models"] = double(assets.models.size());
    state.counters["objects"] = double(assets.objects.size());
}

void BM_ExportTileEmptyPlacements(benchmark::State &state) {
    size_t bytes = 0;
    for (auto _ : state) bytes = export_tile(client_of(state), tile_of(state), false);
    state.counters["glb_bytes"] = double(bytes);
}

void BM_ExportTileFilled(benchmark::State &state) {
    Client &client = client_of(state);
    size_t bytes = 0, filled = 0;
    for (auto _ : state) bytes = export_tile(client, tile_of(state), true, &filled);
    // What the file is measured against: the tile without its assets, and each unique asset on its own.
    Ref<ADTLoader> loader;
    loader.instantiate();
    const UniqueAssets assets =
        unique_assets(client, loader->load_adt_from_bytes(client.archives->read_file(ironquay::testing::gstr(tile_of(state)))));
    size_t separate = export_tile(client, tile_of(state), false);
    TextureFinder finder({});
    finder.use_archives(client.archives);
    for (const std::string &m : assets.models) {
        GltfExport out;
        std::string error;
        if (export_m2(read_client_model(client.archives, m, false).value, false, "m", finder, out, error)) separate += serialised_glb_size(out.document);
    }
    for (const std::string &o : assets.objects) {
        GltfExport out;
        std::string error;
        if (export_wmo(read_client_world_object(client.archives, o).value, "o", finder, out, error)) separate += serialised_glb_size(out.document);
    }
    state.counters["filled"] = double(filled);
    state.counters["glb_bytes"] = double(bytes);
    state.counters["separate_bytes"] = double(separate);
    state.counters["size_ratio"] = double(bytes) / double(separate);
}

// -1: the generated tile; 0 to 3: the sample client's tiles.
void tiles(benchmark::internal::Benchmark *b) {
    for (int t : {-1, 0, 1, 2, 3}) b->Arg(t);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ParseTileAndUniqueAssets)->Apply(tiles);
BENCHMARK(BM_ExportTileEmptyPlacements)->Apply(tiles);
BENCHMARK(BM_ExportTileFilled)->Apply(tiles);

} // namespace

BENCHMARK_MAIN();
