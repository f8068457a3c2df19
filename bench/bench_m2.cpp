// A creature-sized model (20,000 vertices, 30,000 triangles in 40 batches, 120 bones with keys in 30
// sequences) loaded from a RAM-backed folder with M2Loader.load_m2 and load_m2_animated, against reading
// the model and skin files whole. "x_read" on a loader's line is its CPU time per model over the plain
// read's, both from this run; the byte methods over the same two files already in memory are measured the
// same way, so "x_read" of a path method less that of its byte method is what the path costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "common/engine.h"
#include "common/read_whole_file.h"
#include "model/m2_loader.h"
#include "writers/m2_builder.h"

using namespace godot;
using namespace ironquay::writers;

namespace {

double g_read_seconds = 0.0;

// A fresh folder of this run's own, in RAM where the system offers it so that the figures leave the disk out.
std::string fresh_folder() {
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string pattern = base + "/ironquay_bench_m2_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder under " + base);
    return pattern;
}

struct SampleFiles {
    std::string dir;
    std::string model;
    std::string skin;
    SampleFiles() {
        dir = fresh_folder();
        model = dir + "/creature.m2";
        skin = skin_path_next_to(model);
        const SampleM2 sample = sample_m2();
        write_m2(model, sample.model, sample.skin);
    }
    ~SampleFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

const SampleFiles &files() {
    static const SampleFiles f;
    return f;
}

// CPU time of this thread (user and system): the machine is shared, so wall time is not a fair ratio.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_ReadModelAndSkin(benchmark::State &state) {
    const String model = String::utf8(files().model.c_str());
    const String skin = String::utf8(files().skin.c_str());
    int64_t bytes = 0;
    const double start = thread_seconds();
    for (auto _ : state) {
        PackedByteArray m = ironquay::read_whole_file(model);
        PackedByteArray s = ironquay::read_whole_file(skin);
        bytes = m.size() + s.size();
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(s);
    }
    g_read_seconds = (thread_seconds() - start) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_ReadModelAndSkin);

void run_loader(benchmark::State &state, bool animated) {
    const String model = String::utf8(files().model.c_str());
    Ref<M2Loader> loader;
    loader.instantiate();
    const double start = thread_seconds();
    for (auto _ : state) {
        Dictionary d = animated ? loader->load_m2_animated(model) : loader->load_m2(model);
        benchmark::DoNotOptimize(d);
    }
    const double per_model = (thread_seconds() - start) / double(state.iterations());
    if (g_read_seconds > 0) state.counters["x_read"] = per_model / g_read_seconds;
}

void BM_LoadM2(benchmark::State &state) { run_loader(state, false); }
BENCHMARK(BM_LoadM2);

void BM_LoadM2Animated(benchmark::State &state) { run_loader(state, true); }
BENCHMARK(BM_LoadM2Animated);

void run_bytes_loader(benchmark::State &state, bool animated) {
    const PackedByteArray model = ironquay::read_whole_file(String::utf8(files().model.c_str()));
    const PackedByteArray skin = ironquay::read_whole_file(String::utf8(files().skin.c_str()));
    const String name = String::utf8(files().model.c_str());
    Ref<M2Loader> loader;
    loader.instantiate();
    const double start = thread_seconds();
    for (auto _ : state) {
        Dictionary d = animated ? loader->load_m2_animated_from_bytes(model, skin, name)
                                : loader->load_m2_from_bytes(model, skin, name);
        benchmark::DoNotOptimize(d);
    }
    const double per_model = (thread_seconds() - start) / double(state.iterations());
    if (g_read_seconds > 0) state.counters["x_read"] = per_model / g_read_seconds;
}

void BM_LoadM2FromBytes(benchmark::State &state) { run_bytes_loader(state, false); }
BENCHMARK(BM_LoadM2FromBytes);

void BM_LoadM2AnimatedFromBytes(benchmark::State &state) { run_bytes_loader(state, true); }
BENCHMARK(BM_LoadM2AnimatedFromBytes);

} // namespace

BENCHMARK_MAIN();
