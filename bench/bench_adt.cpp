// A full terrain tile (256 map chunks with four layers, every alpha encoding, liquids in a quarter of the
// chunks, 200 model and 50 world-object placements) through ADTLoader, against copying the tile's bytes
// once. "x_copy" on the loader's line is its CPU time per tile over the copy's, both from this run (CPU
// time, since the machine is shared and wall time swings with the load).
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "common/engine.h"
#include "bench_values.h"
#include "writers/adt_builder.h"
#include "terrain/adt_loader.h"

using namespace godot;

namespace {

double g_copy_seconds_per_tile = 0.0;

const PackedByteArray &full_tile() {
    static const PackedByteArray bytes = packed(ironquay::writers::build_adt(ironquay::writers::sample_tile_spec()));
    return bytes;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_CopyTileBytes(benchmark::State &state) {
    const PackedByteArray &bytes = full_tile();
    std::vector<uint8_t> out(size_t(bytes.size()));
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.ptr(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    g_copy_seconds_per_tile = (thread_cpu_seconds() - start) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_CopyTileBytes);

void BM_LoadAdtFromBytes(benchmark::State &state) {
    const PackedByteArray &bytes = full_tile();
    Ref<ADTLoader> loader;
    loader.instantiate();
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        Dictionary tile = loader->load_adt_from_bytes(bytes);
        benchmark::DoNotOptimize(tile);
    }
    const double per_tile = (thread_cpu_seconds() - start) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    if (g_copy_seconds_per_tile > 0) state.counters["x_copy"] = per_tile / g_copy_seconds_per_tile;
}
BENCHMARK(BM_LoadAdtFromBytes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
