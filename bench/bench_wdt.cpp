// A full 64 x 64 map definition through WDTLoader, against copying the same bytes once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/engine.h"
#include "bench_values.h"
#include "writers/wdt_builder.h"
#include "terrain/wdt_loader.h"

using namespace godot;

namespace {

// Both benchmarks call this for identical input, so their byte rates can be compared directly.
PackedByteArray full_map() {
    ironquay::writers::WdtSpec desc;
    desc.header_flags = 0x4;
    desc.tiles = ironquay::writers::all_wdt_tiles();
    return packed(ironquay::writers::build_wdt(desc));
}

void BM_CopyBytes(benchmark::State &state) {
    const PackedByteArray bytes = full_map();
    // Sized before the loop, so the timed part is the copy alone and not an allocation.
    std::vector<uint8_t> out(size_t(bytes.size()));
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.ptr(), out.size());
        // Letting the pointer escape and then clobbering memory makes the copied bytes count as
        // observed; without the pair the compiler could drop the memcpy.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_CopyBytes);

void BM_LoadWdtFromBytes(benchmark::State &state) {
    const PackedByteArray bytes = full_map();
    Ref<WDTLoader> loader;
    loader.instantiate();
    for (auto _ : state) {
        // The previous result is destroyed within the loop, so freeing it is part of the measured
        // time.
        Dictionary result = loader->load_wdt_from_bytes(bytes);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_LoadWdtFromBytes);

} // namespace

BENCHMARK_MAIN();
