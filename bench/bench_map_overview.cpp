// Map overview throughput in tiles per second, at one job and at one job per core: the sample client's
// four-tile map and a generated map of 8 x 8 tiles (the sample tiles repeated), 256 pixels a tile. Each
// run reads the tiles from the archives, decodes the textures once and bakes every tile. Baseline: the
// same work at one job.
#include "overview/map_overview.h"
#include "sample/generated_map.h"
#include "sample/sample_client.h"
#include "support/engine_values.h"

#include <benchmark/benchmark.h>

#include <thread>

using namespace ironquay::overview;
using namespace ironquay::sample;

namespace {

struct Clients {
    ironquay::testing::ScratchDir dir;
    std::string sample, generated;

    Clients() : sample(dir / "sample"), generated(dir / "generated") {
        std::string error;
        if (!write_sample_client(sample, &error) || !write_generated_map(generated, square_map("Generated", 8), error)) {
            std::fprintf(stderr, "cannot write the clients: %s\n", error.c_str());
            std::abort();
        }
    }
};

Clients &clients() {
    static Clients c;
    return c;
}

void run(benchmark::State &state, const std::string &client, const std::string &map) {
    MapOverviewOptions options;
    options.client_dir = client;
    options.locale = kSampleLocale;
    options.map = map;
    options.jobs = int32_t(state.range(0));
    int64_t tiles = 0;
    for (auto _ : state) {
        const MapOverview overview = build_map_overview(options);
        if (!overview.ok) state.SkipWithError(overview.error.c_str());
        tiles += overview.baked;
    }
    state.SetItemsProcessed(tiles);
}

void BM_SampleMap(benchmark::State &state) { run(state, clients().sample, "SampleCoast"); }
void BM_Generated64(benchmark::State &state) { run(state, clients().generated, "Generated"); }

const int kCores = int(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_SampleMap)->ArgName("jobs")->Arg(1)->Arg(kCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Generated64)->ArgName("jobs")->Arg(1)->Arg(kCores)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
