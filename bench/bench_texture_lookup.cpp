// Finding a bake's layer texture files in a folder of 10,000 textures when the tile names them in another
// letter case than the files on disk: each bake lists the folder once, then reads. Baseline: the plain read
// of the same files by their exact path. The files read are 256 x 256 DXT1 textures, as terrain uses; the
// rest of the folder only has to be listed, so they are stubs. The listing's own share, and the system's
// listing under it, are reported too.
#include "common/folder_listing.h"
#include "common/platform_paths.h"
#include "common/read_whole_file.h"
#include "texture/albedo_bake.h"
#include "writers/blp_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef IRONQUAY_BENCH_CACHE_DIR
#define IRONQUAY_BENCH_CACHE_DIR "bench-cache"
#endif

using namespace godot;
namespace fs = std::filesystem;

namespace {

// Bumped whenever the folder below changes, so a stale cache is rebuilt.
constexpr const char *kCacheStamp = "texture-lookup-v1";
constexpr int kFolderTextures = 10000;
constexpr int kMaxPerBake = 16; // the most textures a bake below reads

// The archives' spelling, as extraction wrote the file.
std::string stored_name(int k) {
    char name[64];
    std::snprintf(name, sizeof(name), "TILESET\\COAST\\COASTGROUND_%05d.BLP", k);
    return name;
}

// The tile's spelling of the same file.
std::string tile_name(int k) {
    char name[64];
    std::snprintf(name, sizeof(name), "Tileset\\Coast\\CoastGround_%05d.blp", k);
    return name;
}

// The textures a bake reads, spread over the folder.
int texture_index(int i) { return (i * 617 + 123) % kFolderTextures; }

struct Folder {
    std::string root;

    Folder() {
        const fs::path dir = fs::path(IRONQUAY_BENCH_CACHE_DIR) / "texture-lookup";
        root = dir.string();
        const fs::path stamp = dir / "stamp";
        std::string found;
        std::ifstream(stamp) >> found;
        if (found == kCacheStamp) return;
        std::printf("writing %d textures into %s (once)...\n", kFolderTextures, root.c_str());
        std::fflush(stdout);
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::create_directories(dir / "TILESET" / "COAST", ec);
        const std::vector<uint8_t> texture = ironquay::writers::make_blp_dxt1_solid(256, 256, 90, 120, 60);
        const std::vector<uint8_t> stub = ironquay::writers::make_blp_dxt1_solid(4, 4, 90, 120, 60);
        std::vector<bool> read(kFolderTextures, false);
        for (int i = 0; i < kMaxPerBake; ++i) read[texture_index(i)] = true;
        for (int k = 0; k < kFolderTextures; ++k) {
            std::string relative = stored_name(k);
            for (char &c : relative) c = c == '\\' ? '/' : c;
            if (!ironquay::writers::write_blp_file((dir / relative).string(), read[k] ? texture : stub)) std::abort();
        }
        std::ofstream(stamp) << kCacheStamp;
    }
};

const Folder &folder() {
    static const Folder instance;
    return instance;
}

std::vector<String> names_for(int count, std::string (*spelling)(int)) {
    std::vector<String> names;
    for (int i = 0; i < count; ++i) names.push_back(String(spelling(texture_index(i)).c_str()));
    return names;
}

void count_textures(benchmark::State &state, int per_bake) {
    state.counters["textures"] =
        benchmark::Counter(static_cast<double>(per_bake), benchmark::Counter::kIsIterationInvariantRate);
}

// Baseline: each texture read by its exact path, as the bake reads a texture the tile spells as on disk.
void BM_ExactRead(benchmark::State &state) {
    const String root(folder().root.c_str());
    const std::vector<String> names = names_for(static_cast<int>(state.range(0)), stored_name);
    for (auto _ : state) {
        for (const String &name : names) {
            PackedByteArray bytes = ironquay::read_whole_file(ironquay::texture_path(root, name));
            if (bytes.is_empty()) std::abort();
            benchmark::DoNotOptimize(bytes.ptr());
        }
    }
    count_textures(state, static_cast<int>(names.size()));
}
BENCHMARK(BM_ExactRead)->Arg(1)->Arg(kMaxPerBake)->Unit(benchmark::kMicrosecond);

// One bake's textures: a finder made for the bake, each name through the bake's own lookup.
void lookup_per_bake(benchmark::State &state, std::string (*spelling)(int)) {
    const String root(folder().root.c_str());
    const std::string root_utf8 = folder().root;
    const std::vector<String> names = names_for(static_cast<int>(state.range(0)), spelling);
    for (auto _ : state) {
        ironquay::CaselessFinder finder(root_utf8);
        ironquay::Messages messages;
        for (const String &name : names) {
            PackedByteArray bytes = ironquay::read_layer_file(root, name, finder, messages);
            if (bytes.is_empty()) std::abort();
            benchmark::DoNotOptimize(bytes.ptr());
        }
    }
    count_textures(state, static_cast<int>(names.size()));
}

// The names as on disk: the lookup's cost over the plain read.
void BM_LookupExactCase(benchmark::State &state) { lookup_per_bake(state, stored_name); }
BENCHMARK(BM_LookupExactCase)->Arg(1)->Arg(kMaxPerBake)->Unit(benchmark::kMicrosecond);

// The names in another case: the folder listed once a bake, every name then found in the listings.
void BM_LookupOtherCase(benchmark::State &state) { lookup_per_bake(state, tile_name); }
BENCHMARK(BM_LookupOtherCase)->Arg(1)->Arg(kMaxPerBake)->Unit(benchmark::kMicrosecond);

// The part of that the listing of the folder of 10,000 takes.
void BM_ListFolder(benchmark::State &state) {
    const std::string coast = folder().root + "/TILESET/COAST";
    for (auto _ : state) {
        ironquay::FolderListing listing = ironquay::FolderListing::of(coast);
        benchmark::DoNotOptimize(&listing);
    }
}
BENCHMARK(BM_ListFolder)->Unit(benchmark::kMicrosecond);

// The floor under that: the system's own listing of the folder, every entry visited and dropped.
void BM_SystemListing(benchmark::State &state) {
    const std::string coast = folder().root + "/TILESET/COAST";
    for (auto _ : state) {
        size_t entries = 0;
        ironquay::list_folder(coast, [&entries](std::string_view, bool) { ++entries; });
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SystemListing)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
