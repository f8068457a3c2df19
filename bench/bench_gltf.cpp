// glTF export of the sample client's first tile and its tree model, each against its own parse alone in the
// same run. The tile's export is what `ironquay gltf` does after the parse: find and decode the textures,
// bake the 1024-pixel albedo, build the document (terrain, water, placements, the albedo as PNG) and
// serialise it; the model's: decode its two textures, build, serialise.
#include "gltf/gltf_export.h"
#include "model/m2_loader.h"
#include "sample/sample_client.h"
#include "support/engine_values.h"
#include "terrain/adt_loader.h"
#include "texture/adt_baker.h"

#include "glb_size.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <streambuf>

using namespace godot;
namespace fs = std::filesystem;
using namespace ironquay::sample;
using namespace ironquay::gltf;

namespace {

// Unpacks the sample client's archives into loose files in a scratch folder, because the texture
// finder and the model loader work from paths. The tile is kept in memory instead, so its
// benchmarks parse without reading a file. dir is declared first and must outlive every use of the
// paths.
struct Fixture {
    ironquay::testing::ScratchDir dir;
    PackedByteArray tile_bytes;
    String model_path;

    Fixture() {
        const SampleClient client = build_sample_client(dir.str());
        for (const SampleArchive &archive : client.archives) {
            for (const SampleFile &file : archive.files) {
                std::string name = file.name;
                // Archive names separate folders with backslashes, which are ordinary characters
                // in a Linux file name: "A\B.blp" has to become "A/B.blp" to land in folder A.
                std::replace(name.begin(), name.end(), '\\', '/');
                const fs::path path = dir.path() / name;
                // Opening an output stream does not create missing folders, so they are made
                // first.
                fs::create_directories(path.parent_path());
                // The bytes come from a lookup over the whole client, under the unconverted name,
                // rather than from this archive's entry. A name present in two archives therefore
                // gets the same content whichever is unpacked last.
                const std::vector<uint8_t> &bytes = client.find(file.name)->bytes;
                // The temporary stream is closed at the end of this statement, so the file's data
                // is flushed before anything reads it.
                std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
            }
        }
        tile_bytes = ironquay::testing::packed(client.find(client.tiles[0])->bytes);
        std::string model = client.model;
        std::replace(model.begin(), model.end(), '\\', '/');
        model_path = ironquay::testing::gstr((dir.path() / model).string());
    }
};

// Built on the first call and then shared by every benchmark here, which only read from it.
Fixture &fixture() {
    static Fixture f;
    return f;
}

// The parse alone, the baseline for BM_TileParseBakeExport.
void BM_TileParse(benchmark::State &state) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    for (auto _ : state) benchmark::DoNotOptimize(loader->load_adt_from_bytes(fixture().tile_bytes));
}

void BM_TileParseBakeExport(benchmark::State &state) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    Ref<ADTBaker> baker;
    baker.instantiate();
    size_t bytes = 0;
    for (auto _ : state) {
        const Dictionary tile = loader->load_adt_from_bytes(fixture().tile_bytes);
        // The finder and the cache are new in each iteration, so finding and decoding the textures
        // is paid for every time. Kept outside the loop, they would turn this into a measure of
        // repeated exports with warm textures.
        TextureFinder finder({fixture().dir.path()});
        Dictionary cache;
        const PackedStringArray names = tile["textures"];
        // Images are keyed by the names in the tile's own texture list, the same list the bake
        // receives with the tile.
        for (const String &name : names) cache[name] = finder.image(name);
        const Ref<Image> albedo = baker->bake_tile_albedo(tile, cache, String(), 1024);
        GltfExport out;
        std::string error;
        // SkipWithError marks the run as failed and stops the loop at its next step; it does not
        // leave the body, so the line below still runs.
        if (!export_adt(tile, albedo, "tile", out, error)) state.SkipWithError(error.c_str());
        bytes = serialised_glb_size(out.document);
    }
    // The size from the last iteration, reported as a plain number rather than a rate.
    state.counters["glb_bytes"] = double(bytes);
}

// The two parts of the tile's export on their own: the bake with the textures already decoded, and the
// document built and serialised from a parsed tile and a baked albedo.
void BM_TileBakeOnly(benchmark::State &state) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    Ref<ADTBaker> baker;
    baker.instantiate();
    // Parsing and decoding happen before the loop, so only the bake is timed.
    const Dictionary tile = loader->load_adt_from_bytes(fixture().tile_bytes);
    TextureFinder finder({fixture().dir.path()});
    Dictionary cache;
    const PackedStringArray names = tile["textures"];
    for (const String &name : names) cache[name] = finder.image(name);
    for (auto _ : state) benchmark::DoNotOptimize(baker->bake_tile_albedo(tile, cache, String(), 1024));
}

// Parse, decode and bake are done once beforehand, and each iteration starts from an empty export.
// Taking this, BM_TileBakeOnly and BM_TileParse from BM_TileParseBakeExport leaves roughly the
// cost of finding and decoding the textures.
void BM_TileDocumentOnly(benchmark::State &state) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    Ref<ADTBaker> baker;
    baker.instantiate();
    const Dictionary tile = loader->load_adt_from_bytes(fixture().tile_bytes);
    TextureFinder finder({fixture().dir.path()});
    Dictionary cache;
    const PackedStringArray names = tile["textures"];
    for (const String &name : names) cache[name] = finder.image(name);
    const Ref<Image> albedo = baker->bake_tile_albedo(tile, cache, String(), 1024);
    for (auto _ : state) {
        GltfExport out;
        std::string error;
        if (!export_adt(tile, albedo, "tile", out, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(serialised_glb_size(out.document));
    }
}

// The model is loaded by path, so unlike the tile's parse this includes reading from disk. The
// flag picks the static or the animated loader at compile time.
template <bool kAnimated> void BM_ModelParse(benchmark::State &state) {
    Ref<M2Loader> loader;
    loader.instantiate();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kAnimated ? loader->load_m2_animated(fixture().model_path) : loader->load_m2(fixture().model_path));
    }
}

// The same flag goes to the loader and to export_m2, so the export is told which form of
// dictionary it receives. The finder is new in each iteration, so no decoded texture carries over
// from the one before.
template <bool kAnimated> void BM_ModelParseExport(benchmark::State &state) {
    Ref<M2Loader> loader;
    loader.instantiate();
    for (auto _ : state) {
        const Dictionary model = kAnimated ? loader->load_m2_animated(fixture().model_path) : loader->load_m2(fixture().model_path);
        TextureFinder finder({fixture().dir.path()});
        GltfExport out;
        std::string error;
        if (!export_m2(model, kAnimated, "Tree", finder, out, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(serialised_glb_size(out.document));
    }
}

BENCHMARK(BM_TileParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileParseBakeExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileBakeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileDocumentOnly)->Unit(benchmark::kMillisecond);
// Name replaces the default label, which would carry the template argument, so the static and
// animated variants appear under plain, distinct names.
BENCHMARK(BM_ModelParse<false>)->Name("BM_ModelParse")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelParseExport<false>)->Name("BM_ModelParseExport")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelParse<true>)->Name("BM_ModelParseAnimated")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelParseExport<true>)->Name("BM_ModelParseExportAnimated")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
