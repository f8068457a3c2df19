// The mesh arrays a script builds a scene from, against the parse that gives their input, in one run:
// a tile's ground and liquid arrays against load_adt_from_bytes on the same tile (the writers' full tile
// and the shared real tiles when their folder is there), a model's batch surfaces against load_m2 of the
// same model. "x_load" on an arrays line is its CPU time over its input's parse, both from this run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "bench_values.h"
#include "common/engine.h"
#include "common/read_whole_file.h"
#include "model/m2_loader.h"
#include "terrain/adt_loader.h"
#include "writers/adt_builder.h"
#include "writers/m2_builder.h"

using namespace godot;

namespace {

std::map<std::string, double> g_load_seconds; // per input, from its parse's line

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void load_tile(benchmark::State &state, const std::string &name, const PackedByteArray &bytes) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    const double start = thread_seconds();
    for (auto _ : state) {
        Dictionary tile = loader->load_adt_from_bytes(bytes);
        benchmark::DoNotOptimize(tile);
    }
    g_load_seconds[name] = (thread_seconds() - start) / double(state.iterations());
}

void tile_arrays(benchmark::State &state, const std::string &name, const PackedByteArray &bytes) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    const Dictionary tile = loader->load_adt_from_bytes(bytes);
    const double start = thread_seconds();
    for (auto _ : state) {
        Array ground = loader->get_ground_mesh_arrays(tile);
        Array liquids = loader->get_liquid_surfaces(tile);
        benchmark::DoNotOptimize(ground);
        benchmark::DoNotOptimize(liquids);
    }
    const double per_tile = (thread_seconds() - start) / double(state.iterations());
    if (g_load_seconds[name] > 0) state.counters["x_load"] = per_tile / g_load_seconds[name];
}

void load_model(benchmark::State &state, const std::string &name, const String &path) {
    Ref<M2Loader> loader;
    loader.instantiate();
    const double start = thread_seconds();
    for (auto _ : state) {
        Dictionary model = loader->load_m2(path);
        benchmark::DoNotOptimize(model);
    }
    g_load_seconds[name] = (thread_seconds() - start) / double(state.iterations());
}

void model_surfaces(benchmark::State &state, const std::string &name, const String &path) {
    Ref<M2Loader> loader;
    loader.instantiate();
    const Dictionary model = loader->load_m2(path);
    const double start = thread_seconds();
    for (auto _ : state) {
        Array surfaces = loader->get_batch_surfaces(model);
        benchmark::DoNotOptimize(surfaces);
    }
    const double per_model = (thread_seconds() - start) / double(state.iterations());
    if (g_load_seconds[name] > 0) state.counters["x_load"] = per_model / g_load_seconds[name];
}

// The writers' creature-sized model, in a folder of this run's own (in RAM where the system offers it).
struct SampleModel {
    std::string dir, path;
    SampleModel() {
        const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/ironquay_bench_mesh_XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder under " + base);
        dir = pattern;
        path = dir + "/creature.m2";
        const ironquay::writers::SampleM2 sample = ironquay::writers::sample_m2();
        ironquay::writers::write_m2(path, sample.model, sample.skin);
    }
    ~SampleModel() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

void register_tile(const std::string &name, const PackedByteArray &bytes) {
    benchmark::RegisterBenchmark(("LoadAdtFromBytes/" + name).c_str(), load_tile, name, bytes)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("GroundAndLiquidArrays/" + name).c_str(), tile_arrays, name, bytes)
        ->Unit(benchmark::kMicrosecond);
}

void register_model(const std::string &name, const std::string &path) {
    const String engine_path = String::utf8(path.c_str());
    benchmark::RegisterBenchmark(("LoadM2/" + name).c_str(), load_model, name, engine_path)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BatchSurfaces/" + name).c_str(), model_surfaces, name, engine_path)
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv) {
    register_tile("writers_full_tile", packed(ironquay::writers::build_adt(ironquay::writers::sample_tile_layout())));
    const SampleModel sample;
    register_model("writers_creature", sample.path);
    // The shared real files, when they are there.
    for (const RealFile &tile : real_files("adt", ".adt")) register_tile(tile.name, packed(tile.bytes));
    std::error_code ec;
    const std::filesystem::path models = real_data_folder("m2");
    if (std::filesystem::is_directory(models, ec)) {
        for (const auto &entry : std::filesystem::directory_iterator(models)) {
            if (entry.path().extension() == ".m2") register_model(entry.path().stem().string(), entry.path().string());
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
