// BLP decoding of 1024 x 1024 textures against a plain memcpy of the 4 MiB RGBA output, in one run; then
// each real texture of ../shared/real-data/blp when that folder is there, against a memcpy of its own
// output. After the usual table, prints each decode as a multiple of its memcpy time and in megapixels/s.
#include "run_outcome.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_values.h"
#include "writers/blp_writer.h"
#include "texture/blp_loader.h"

using namespace ironquay::writers;

namespace {

constexpr uint32_t kSide = 1024;
// Widening one factor first makes the product a size_t: 1,048,576 pixels, and so 4,194,304 output
// bytes.
constexpr size_t kPixels = size_t(kSide) * kSide;
constexpr size_t kOutputBytes = kPixels * 4;

// The seed alone decides the contents, so every call with the same arguments rebuilds the same
// texture. Each byte is the low eight bits of one draw.
std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (uint8_t &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Random blocks: endpoints in both orders, so DXT1 with alpha takes both colour modes.
godot::PackedByteArray dxt1_texture(uint8_t alpha_depth) {
    // A DXT1 block packs 4 x 4 pixels into 8 bytes, so 1,048,576 / 16 * 8 = 524,288 bytes cover
    // the image. DXT5 blocks take 16 bytes, twice as much.
    return packed(make_blp_dxt1(kSide, kSide, random_bytes(kPixels / 16 * 8, 1), alpha_depth));
}
godot::PackedByteArray dxt5_texture() {
    return packed(make_blp_dxt5(kSide, kSide, random_bytes(kPixels / 16 * 16, 2)));
}
godot::PackedByteArray palettised_texture() {
    // The palette is 256 entries of four bytes; the indices and the alpha values then take one
    // byte per pixel each.
    return packed(make_blp_palettised(kSide, kSide, random_bytes(1024, 3), random_bytes(kPixels, 4), 8,
                                      random_bytes(kPixels, 5)));
}
godot::PackedByteArray uncompressed_texture() {
    return packed(make_blp_uncompressed(kSide, kSide, random_bytes(kOutputBytes, 6)));
}

void run_memcpy(benchmark::State &state, size_t bytes) {
    std::vector<uint8_t> src = random_bytes(bytes, 7);
    // Writing the destination before the loop maps its pages, so the timed copies do not pay for
    // page faults.
    std::vector<uint8_t> dst(bytes, 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        // These two calls make the compiler treat the copied bytes as read, otherwise it could
        // drop a memcpy whose result is unused.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(bytes));
}

void BM_Memcpy4MiB(benchmark::State &state) { run_memcpy(state, kOutputBytes); }

// The pixel count must match the decoded image, since both throughput figures come from it and not
// from the file. Real textures pass their own; the generated ones rely on the default.
void run_decode(benchmark::State &state, const godot::PackedByteArray &file, size_t pixels = kPixels) {
    godot::Ref<godot::BLPLoader> loader;
    loader.instantiate();
    // One untimed decode first, so a texture that fails is reported as skipped instead of being
    // timed as a very fast decode.
    if (loader->load_image_from_bytes(file).is_null()) {
        state.SkipWithError("texture does not decode");
        return;
    }
    for (auto _ : state) {
        godot::Ref<godot::Image> image = loader->load_image_from_bytes(file);
        benchmark::DoNotOptimize(image.ptr());
    }
    // Counts RGBA output rather than compressed input, which makes the figure comparable with the
    // memcpy's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(pixels * 4));
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * pixels / 1e6,
                                                 benchmark::Counter::kIsRate);
}

// Pixels of a real texture's first level, or 0 when it does not decode (the file's benchmark then
// reports the skip).
size_t decoded_pixels(const godot::PackedByteArray &file) {
    godot::Ref<godot::BLPLoader> loader;
    loader.instantiate();
    const godot::Ref<godot::Image> image = loader->load_image_from_bytes(file);
    // Each dimension is widened before the multiplication, so the product is not computed in 32
    // bits.
    return image.is_null() ? 0 : size_t(image->get_width()) * size_t(image->get_height());
}

// The texture is built as an argument, before run_decode reaches its loop, so generating it is not
// timed.
void BM_DecodeDxt1(benchmark::State &state) { run_decode(state, dxt1_texture(8)); }
void BM_DecodeDxt1Opaque(benchmark::State &state) { run_decode(state, dxt1_texture(0)); }
void BM_DecodeDxt5(benchmark::State &state) { run_decode(state, dxt5_texture()); }
void BM_DecodePalettised(benchmark::State &state) { run_decode(state, palettised_texture()); }
void BM_DecodeUncompressed(benchmark::State &state) { run_decode(state, uncompressed_texture()); }

BENCHMARK(BM_Memcpy4MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeDxt1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeDxt1Opaque)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeDxt5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodePalettised)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeUncompressed)->Unit(benchmark::kMicrosecond);

// Console output plus, at the end, every benchmark's best time per iteration as a multiple of the
// memcpy's. CPU time is the figure: on a shared machine wall time mostly measures the other tenants.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints the usual table rows, then folds the runs into best_, which Finalize reads once
    // everything has finished.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Repetitions also yield aggregate rows such as mean and median, which are not
            // measurements of their own. Zero iterations would divide by zero below.
            if (run.run_type != Run::RT_Iteration || run_did_not_complete(run) || run.iterations == 0) continue;
            const double iterations = static_cast<double>(run.iterations);
            // A name seen for the first time gets a zeroed entry, and zero stands for "no time
            // yet" in the comparisons below. Repetitions share a name: 410, 395 and 402 us leave
            // 395.
            Best &best = best_[run.run_name.function_name];
            const double cpu = run.cpu_accumulated_time / iterations;
            const double wall = run.real_accumulated_time / iterations;
            // The two minima are kept apart and may come from different repetitions.
            if (best.cpu == 0 || cpu < best.cpu) best.cpu = cpu;
            if (best.wall == 0 || wall < best.wall) best.wall = wall;
        }
    }
    // Real textures: "BM_Real/<file>" against "BM_RealMemcpy/<file>" of the same output size.
    std::map<std::string, size_t> real_pixels;

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = best_.find("BM_Memcpy4MiB");
        // Without the 4 MiB memcpy, for instance when a filter leaves it out, neither table is
        // printed, the real textures' included.
        if (base == best_.end()) return;
        std::printf("\nbest time per iteration against memcpy of the 4 MiB output (cpu %.1f us, wall %.1f us):\n",
                    base->second.cpu * 1e6, base->second.wall * 1e6);
        for (const auto &[name, best] : best_) {
            // rfind from position 0 is a prefix test, so it drops both "BM_Real/" and
            // "BM_RealMemcpy/" names, which have baselines of their own size.
            if (name == base->first || name.rfind("BM_Real", 0) == 0) continue;
            // Times are held in seconds. A decode of 0.002 s against a memcpy of 0.0005 s prints
            // 2000.0 us, 4.00x and 1,048,576 / 0.002 / 1e6 = 524.3 Mpx/s.
            std::printf("  %-24s cpu %8.1f us %6.2fx memcpy  %7.1f Mpx/s   (wall %6.2fx)\n", name.c_str(),
                        best.cpu * 1e6, best.cpu / base->second.cpu, kPixels / best.cpu / 1e6,
                        best.wall / base->second.wall);
        }
        if (real_pixels.empty()) return;
        std::printf("\nreal textures against memcpy of their own output:\n");
        for (const auto &[file, pixels] : real_pixels) {
            const auto decode = best_.find("BM_Real/" + file), copy = best_.find("BM_RealMemcpy/" + file);
            // A filter may have run just one of the pair, and then there is no ratio to give.
            if (decode == best_.end() || copy == best_.end()) continue;
            std::printf("  %-18s %5zu kpx  cpu %8.1f us %6.2fx memcpy  %7.1f Mpx/s\n", file.c_str(), pixels / 1000,
                        decode->second.cpu * 1e6, decode->second.cpu / copy->second.cpu,
                        pixels / decode->second.cpu / 1e6);
        }
    }

private:
    struct Best {
        double cpu = 0;
        double wall = 0;
    };
    // Ordered by name, so the summary lists benchmarks alphabetically and not in the order they
    // ran.
    std::map<std::string, Best> best_;
};

} // namespace

int main(int argc, char **argv) {
    // Takes the library's own flags out of argv, so whatever remains is an unknown argument and
    // ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    for (const RealFile &file : real_files("blp", ".blp")) {
        const godot::PackedByteArray bytes = packed(file.bytes);
        // Decoded once up front because the size is needed both for the memcpy's buffer and for
        // the reporter's throughput.
        const size_t pixels = decoded_pixels(bytes);
        if (pixels == 0) {
            std::printf("%s does not decode here; not benchmarked\n", file.name.c_str());
            continue;
        }
        reporter.real_pixels[file.name] = pixels;
        // The names must keep these exact prefixes, since Finalize finds the pair by them. The
        // lambdas capture by copy because they run after this loop's variables are gone.
        benchmark::RegisterBenchmark(("BM_RealMemcpy/" + file.name).c_str(),
                                     [pixels](benchmark::State &s) { run_memcpy(s, pixels * 4); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Real/" + file.name).c_str(),
                                     [bytes, pixels](benchmark::State &s) { run_decode(s, bytes, pixels); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
