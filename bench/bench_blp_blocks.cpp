// DXT blocks kept compressed (BLPLoader.load_compressed_image and _from_bytes) against a copy of the file,
// in one run: for each texture, the bytes form against a copy of the file's bytes into a new PackedByteArray
// (what holding the file costs the engine) and against a plain memcpy, and the path form against reading the
// file (read_whole_file). Inputs: generated 1024 x 1024 and 2048 x 2048 DXT1/DXT5 textures with their whole
// mip chains, and every DXT texture of ../shared/real-data/blp when that folder is there. Prints each as a
// multiple of its baselines at the end.
#include "run_outcome.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_values.h"
#include "common/read_whole_file.h"
#include "texture/blp_loader.h"
#include "writers/blp_writer.h"

using namespace ironquay::writers;
namespace fs = std::filesystem;

namespace {

// Takes the low byte of each generator output. The same seed gives the same bytes, so the
// generated textures are identical from run to run.
std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (uint8_t &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Builds a DXT file of random blocks with every level from side down to 1 x 1. For side 1024 that
// is 11 levels; with DXT1 the first holds 256 * 256 blocks of 8 bytes, 524,288 bytes in all. DXT5
// blocks take 16 bytes, so its levels are twice as large.
std::vector<uint8_t> chain_texture(uint32_t side, BlpDxt kind) {
    const size_t block = kind == BlpDxt::kDxt1 ? 8 : 16;
    BlpFile header;
    header.compression = static_cast<uint8_t>(BlpCompression::kDxt);
    header.alpha_depth = 8;
    header.alpha_encoding = static_cast<uint8_t>(kind);
    header.width = header.height = side;
    std::vector<std::vector<uint8_t>> levels;
    // The loop has no condition of its own: the break comes after the push, so the 1 x 1 level is
    // included before it ends.
    for (uint32_t s = side, k = 0;; s = s > 1 ? s / 2 : 1, ++k) {
        // Blocks cover 4 x 4 pixels and the count rounds up, so the levels of side 2 and 1 still
        // take one whole block: (2 + 3) / 4 = 1. Adding k to the seed gives each level its own
        // bytes.
        levels.push_back(random_bytes(size_t((s + 3) / 4) * ((s + 3) / 4) * block, side + k));
        if (s == 1) break;
    }
    return make_blp_with_levels(header, levels);
}

// One texture in both the forms measured: bytes for the in-memory calls and path for the file
// calls. Both must hold the same content, or the two halves of its table row would describe
// different textures. The name ties its benchmarks to that row.
struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
    fs::path path;
};

// The array is made inside the loop, so every iteration pays for allocating and freeing as well as
// copying. Made once outside, it would measure much the same as run_memcpy.
void run_copy(benchmark::State &state, const godot::PackedByteArray &file) {
    for (auto _ : state) {
        godot::PackedByteArray copy;
        copy.resize(file.size());
        std::memcpy(copy.ptrw(), file.ptr(), size_t(file.size()));
        benchmark::DoNotOptimize(copy.ptr());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size());
}

void run_memcpy(benchmark::State &state, const godot::PackedByteArray &file) {
    // Filling the destination with ones touches its memory before timing starts, so the loop
    // measures the copy rather than the first use of new pages.
    std::vector<uint8_t> dst(size_t(file.size()), 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), file.ptr(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size());
}

// The loader is made once, outside the timing. The image is released at the end of each iteration,
// so freeing it counts, as freeing the array does in run_copy.
void run_blocks(benchmark::State &state, const godot::PackedByteArray &file) {
    godot::Ref<godot::BLPLoader> loader;
    loader.instantiate();
    for (auto _ : state) {
        godot::Ref<godot::Image> image = loader->load_compressed_image_from_bytes(file);
        benchmark::DoNotOptimize(image.ptr());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size());
}

// Baseline for run_blocks_file, which is given the same path. Repeated reads of one file are
// normally served from the system's file cache, so the pair compares work in memory more than disk
// speed.
void run_read(benchmark::State &state, const godot::String &path) {
    for (auto _ : state) {
        godot::PackedByteArray bytes = ironquay::read_whole_file(path);
        benchmark::DoNotOptimize(bytes.ptr());
    }
}

void run_blocks_file(benchmark::State &state, const godot::String &path) {
    godot::Ref<godot::BLPLoader> loader;
    loader.instantiate();
    for (auto _ : state) {
        godot::Ref<godot::Image> image = loader->load_compressed_image(path);
        benchmark::DoNotOptimize(image.ptr());
    }
}

// The console table, then each texture's best CPU time per iteration against its baselines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Textures to print, in table order. main adds a name only when it registers that texture's
    // benchmarks, and does so before the run starts.
    std::vector<std::string> inputs;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Aggregates such as the mean or median are left out, since only single repetitions
            // can compete for the best. The check on iterations protects the division below.
            if (run.run_type != Run::RT_Iteration || run_did_not_complete(run) || run.iterations == 0) continue;
            // The accumulated time is the total over all iterations in seconds, so this is seconds
            // per iteration whatever display unit the benchmark uses.
            const double cpu = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            // A new entry starts at 0, which stands for "nothing measured yet". With repetitions
            // of 4.0, 3.8 and 4.1 us, 3.8 is kept. The function name is the whole registered name,
            // texture included, which is what Finalize looks up.
            double &best = best_[run.run_name.function_name];
            if (best == 0 || cpu < best) best = cpu;
        }
    }

    // The library calls this once the benchmarks have run, so every best time is known. With 300
    // us for the blocks and 200 us for the copy, the first column shows 1.50x.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nbest cpu time per iteration, as multiples of the same run's baselines:\n");
        std::printf("  %-22s %12s %14s %12s %14s\n", "texture", "bytes/copy", "bytes/memcpy", "path/read",
                    "path us");
        for (const std::string &name : inputs) {
            const double copy = best("BM_Copy/" + name), raw = best("BM_Memcpy/" + name);
            const double blocks = best("BM_Blocks/" + name), read = best("BM_Read/" + name);
            const double file = best("BM_BlocksFile/" + name);
            // A command-line filter can leave some of the five unmeasured. The row is then
            // dropped, which also keeps a zero baseline out of the divisions.
            if (copy == 0 || raw == 0 || blocks == 0 || read == 0 || file == 0) continue;
            std::printf("  %-22s %11.2fx %13.2fx %11.2fx %14.1f\n", name.c_str(), blocks / copy, blocks / raw,
                        file / read, file * 1e6);
        }
    }

private:
    // Returns 0 for a benchmark that never completed, without adding an entry to the map.
    double best(const std::string &name) const {
        const auto found = best_.find(name);
        return found == best_.end() ? 0 : found->second;
    }
    // Lowest CPU seconds per iteration, keyed by full benchmark name such as
    // "BM_Copy/dxt1-1024.blp".
    std::map<std::string, double> best_;
};

} // namespace

int main(int argc, char **argv) {
    // Removes the library's own flags from argv, so whatever remains is unrecognised and ends the
    // program before any texture is generated or written.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const fs::path cache = fs::path(IRONQUAY_BENCH_CACHE_DIR) / "blp_blocks";
    fs::create_directories(cache);
    std::vector<Input> inputs;
    for (const uint32_t side : {1024u, 2048u}) {
        for (const BlpDxt kind : {BlpDxt::kDxt1, BlpDxt::kDxt5}) {
            const std::string name = (kind == BlpDxt::kDxt1 ? "dxt1-" : "dxt5-") + std::to_string(side) + ".blp";
            Input input{name, chain_texture(side, kind), cache / name};
            write_blp_file(input.path.string(), input.bytes);
            inputs.push_back(std::move(input));
        }
    }
    for (RealFile &file : real_files("blp", ".blp")) {
        // Only the DXT textures have blocks to give.
        if (file.bytes.size() < 148 || file.bytes[8] != 2) continue;
        // The "real " prefix keeps a real texture from sharing benchmark names, and so best times,
        // with a generated one of the same file name. Only the bytes are moved out, so file.name
        // is still good for the path.
        inputs.push_back({"real " + file.name, std::move(file.bytes), real_data_folder("blp") / file.name});
    }

    RatioReporter reporter;
    for (const Input &input : inputs) {
        const godot::PackedByteArray bytes = packed(input.bytes);
        const godot::String path = godot::String::utf8(input.path.string().c_str());
        godot::Ref<godot::BLPLoader> loader;
        loader.instantiate();
        // A trial load before registering: a texture that gives no image would otherwise be timed
        // doing nothing useful and get a misleading row.
        if (loader->load_compressed_image_from_bytes(bytes).is_null()) {
            std::printf("%s gives no blocks; not benchmarked\n", input.name.c_str());
            continue;
        }
        reporter.inputs.push_back(input.name);
        const std::string &n = input.name;
        // These lambdas run only after this loop has ended, so they capture bytes and path by
        // value; references would point at destroyed locals.
        benchmark::RegisterBenchmark(("BM_Copy/" + n).c_str(), [bytes](benchmark::State &s) { run_copy(s, bytes); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Memcpy/" + n).c_str(), [bytes](benchmark::State &s) { run_memcpy(s, bytes); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Blocks/" + n).c_str(), [bytes](benchmark::State &s) { run_blocks(s, bytes); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Read/" + n).c_str(), [path](benchmark::State &s) { run_read(s, path); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_BlocksFile/" + n).c_str(),
                                     [path](benchmark::State &s) { run_blocks_file(s, path); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
