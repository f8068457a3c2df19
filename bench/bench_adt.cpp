// A full terrain tile (256 map chunks with four layers, every alpha encoding, liquids in a quarter of the
// chunks, 200 model and 50 world-object placements) through ADTLoader (the tile dictionary, the direct
// ground path, and the dictionary followed by its ground and liquid arrays), against copying the tile's
// bytes once; then each real tile of ../shared/real-data/adt the same way when that folder is there. "x_copy"
// on a loader's line is its CPU time per tile over its copy's, both from this run (CPU time, since the
// machine is shared and wall time swings with the load). The output floor line shows what merely making
// and filling the ground's arrays costs against the same copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/engine.h"
#include "bench_values.h"
#include "writers/adt_builder.h"
#include "terrain/adt_loader.h"

using namespace godot;

namespace {

std::map<std::string, double> g_copy_seconds_per_tile;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void copy_tile_bytes(benchmark::State &state, const std::string &name, const PackedByteArray &bytes) {
    std::vector<uint8_t> out(size_t(bytes.size()));
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.ptr(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    g_copy_seconds_per_tile[name] = (thread_cpu_seconds() - start) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void load_tile(benchmark::State &state, const std::string &name, const PackedByteArray &bytes) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        Dictionary tile = loader->load_adt_from_bytes(bytes);
        benchmark::DoNotOptimize(tile);
    }
    const double per_tile = (thread_cpu_seconds() - start) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    const double copy = g_copy_seconds_per_tile[name];
    if (copy > 0) state.counters["x_copy"] = per_tile / copy;
}

// The direct ground path: ground and liquid arrays, names, placements, everything the bake needs.
void load_ground(benchmark::State &state, const std::string &name, const PackedByteArray &bytes) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        Dictionary ground = loader->load_ground_from_bytes(bytes);
        benchmark::DoNotOptimize(ground);
    }
    const double per_tile = (thread_cpu_seconds() - start) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    const double copy = g_copy_seconds_per_tile[name];
    if (copy > 0) state.counters["x_copy"] = per_tile / copy;
}

// The least any producer of the ground arrays pays: the four arrays of the tile's ground, of their sizes,
// made and filled with one value each, without reading the tile. Its x_copy is the floor under the direct
// path's for this tile.
void ground_output_floor(benchmark::State &state, const std::string &name, const PackedByteArray &bytes) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    const Array ground = Dictionary(loader->load_ground_from_bytes(bytes))["ground"];
    const int64_t vertices = ground.is_empty() ? 0 : PackedVector3Array(ground[0]).size();
    const int64_t indices = ground.is_empty() ? 0 : PackedInt32Array(ground[12]).size();
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        PackedVector3Array positions, normals;
        PackedVector2Array uvs;
        PackedInt32Array triangles;
        positions.resize(vertices);
        normals.resize(vertices);
        uvs.resize(vertices);
        triangles.resize(indices);
        std::fill(positions.ptrw(), positions.ptrw() + vertices, Vector3(1, 2, 3));
        std::fill(normals.ptrw(), normals.ptrw() + vertices, Vector3(0, 1, 0));
        std::fill(uvs.ptrw(), uvs.ptrw() + vertices, Vector2(0.5f, 0.5f));
        std::fill(triangles.ptrw(), triangles.ptrw() + indices, 7);
        benchmark::DoNotOptimize(positions.ptrw());
        benchmark::DoNotOptimize(normals.ptrw());
        benchmark::DoNotOptimize(uvs.ptrw());
        benchmark::DoNotOptimize(triangles.ptrw());
        benchmark::ClobberMemory();
    }
    const double per_tile = (thread_cpu_seconds() - start) / double(state.iterations());
    state.counters["output_bytes"] = double(vertices * (12 + 12 + 8) + indices * 4);
    const double copy = g_copy_seconds_per_tile[name];
    if (copy > 0) state.counters["x_copy"] = per_tile / copy;
}

// What the direct path replaces: the tile dictionary, then its ground and liquid arrays from it.
void dictionary_then_arrays(benchmark::State &state, const std::string &name, const PackedByteArray &bytes) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        Dictionary tile = loader->load_adt_from_bytes(bytes);
        Array ground = loader->get_ground_mesh_arrays(tile);
        Array liquids = loader->get_liquid_surfaces(tile);
        benchmark::DoNotOptimize(ground);
        benchmark::DoNotOptimize(liquids);
    }
    const double per_tile = (thread_cpu_seconds() - start) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    const double copy = g_copy_seconds_per_tile[name];
    if (copy > 0) state.counters["x_copy"] = per_tile / copy;
}

// Registers the copy and then the loads of one tile, so each load finds its own baseline.
void register_tile(const std::string &name, const PackedByteArray &bytes) {
    benchmark::RegisterBenchmark(("BM_CopyTileBytes/" + name).c_str(),
                                 [name, bytes](benchmark::State &s) { copy_tile_bytes(s, name, bytes); });
    benchmark::RegisterBenchmark(("BM_LoadAdtFromBytes/" + name).c_str(),
                                 [name, bytes](benchmark::State &s) { load_tile(s, name, bytes); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_LoadGroundFromBytes/" + name).c_str(),
                                 [name, bytes](benchmark::State &s) { load_ground(s, name, bytes); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_GroundOutputFloor/" + name).c_str(),
                                 [name, bytes](benchmark::State &s) { ground_output_floor(s, name, bytes); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_DictionaryThenArrays/" + name).c_str(),
                                 [name, bytes](benchmark::State &s) { dictionary_then_arrays(s, name, bytes); })
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv) {
    register_tile("sample", packed(ironquay::writers::build_adt(ironquay::writers::sample_tile_layout())));
    const std::vector<RealFile> real = real_files("adt", ".adt");
    for (const RealFile &file : real) register_tile(file.name, packed(file.bytes));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
