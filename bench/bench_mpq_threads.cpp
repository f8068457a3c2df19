// MPQManager.read_file from 1, 2 and 4 threads sharing one manager, against raw StormLib with one archive
// handle per thread, over 16 different zlib-compressed 1 MiB files. Each thread cycles through the files
// from its own starting point, so threads read different files at any moment. The summary gives, per
// thread count, the manager's throughput as a ratio to raw StormLib's in the same run.
//
// The machine these run on is shared, and its load drifts over seconds, so two figures measured apart do not
// compare well. After the Google Benchmark runs (interleaved at random), a paired run alternates the two
// ways in short phases: all threads read through the manager, then all through their raw handles, then the
// other way round, and so on; each pair of phases gives one ratio, and the summary prints their spread.
// --paired_threads=1,2,4 (the default) chooses the thread counts of the paired run.
#include "archive/mpq_manager.h"
#include "writers/mpq_maker.h"

#include <StormLib.h>
#include "run_outcome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ironquay::writers::MpqFile;

constexpr size_t kFileSize = 1u << 20;
constexpr int kFileCount = 16;

std::string file_name(int index) { return "World\\Bench\\Tile_" + std::to_string(index) + ".bin"; }

struct BenchArchive {
    std::string dir;
    std::string path;
    std::vector<std::string> names;
    std::vector<godot::String> engine_names;
    godot::Ref<godot::MPQManager> manager;

    BenchArchive() {
        std::string pattern = (fs::temp_directory_path() / "iq_bench_mpq_threads_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        path = dir + "/bench.mpq";
        std::vector<MpqFile> files;
        for (int i = 0; i < kFileCount; ++i) {
            names.push_back(file_name(i));
            engine_names.push_back(godot::String::utf8(names.back().c_str()));
            files.push_back({names.back(), ironquay::writers::text_like_bytes(kFileSize, static_cast<uint32_t>(i)), true});
        }
        std::string why;
        if (!ironquay::writers::write_mpq(path, files, 2, &why)) {
            std::fprintf(stderr, "cannot write the benchmark archive: %s\n", why.c_str());
            std::abort();
        }
        manager.instantiate();
        if (!manager->open_archive(godot::String::utf8(path.c_str()), 1)) std::abort();
    }
    ~BenchArchive() {
        manager.unref();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchArchive &archive() {
    static BenchArchive instance;
    return instance;
}

// Where thread t starts in the file list, so that threads are spread over different files.
int first_file(const benchmark::State &state) { return (state.thread_index() * kFileCount) / state.threads(); }

void BM_SharedManager(benchmark::State &state) {
    BenchArchive &bench = archive();
    int next = first_file(state);
    for (auto _ : state) {
        godot::PackedByteArray bytes = bench.manager->read_file(bench.engine_names[next]);
        if (bytes.size() != static_cast<int64_t>(kFileSize)) state.SkipWithError("short read");
        benchmark::DoNotOptimize(bytes.ptr());
        next = (next + 1) % kFileCount;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The baseline: each thread its own archive handle, opened before timing starts; each read opens the
// file, sizes it, reads it whole into a fresh zero-filled buffer (as the engine's array is) and closes it.
void BM_RawHandlePerThread(benchmark::State &state) {
    BenchArchive &bench = archive();
    HANDLE raw = nullptr;
    if (!SFileOpenArchive(bench.path.c_str(), 0, MPQ_OPEN_READ_ONLY, &raw)) {
        state.SkipWithError("cannot open the archive");
        return;
    }
    int next = first_file(state);
    for (auto _ : state) {
        HANDLE file = nullptr;
        if (!SFileOpenFileEx(raw, bench.names[next].c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
            state.SkipWithError("open");
            break;
        }
        const DWORD size = SFileGetFileSize(file, nullptr);
        std::vector<uint8_t> bytes(size);
        DWORD read = 0;
        if (!SFileReadFile(file, bytes.data(), size, &read, nullptr) || read != size) state.SkipWithError("read");
        SFileCloseFile(file);
        benchmark::DoNotOptimize(bytes.data());
        next = (next + 1) % kFileCount;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    SFileCloseArchive(raw);
}

constexpr int kRepetitions = 15;
constexpr double kMinTime = 0.3;
BENCHMARK(BM_SharedManager)->ThreadRange(1, 4)->UseRealTime()->MinTime(kMinTime)->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawHandlePerThread)->ThreadRange(1, 4)->UseRealTime()->MinTime(kMinTime)->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

// Keeps every repetition's throughput per benchmark and thread count for the summary.
class ThroughputReporter : public benchmark::ConsoleReporter {
public:
    // name ("BM_SharedManager") -> threads -> bytes per second of each repetition
    std::map<std::string, std::map<int64_t, std::vector<double>>> runs;

    void ReportRuns(const std::vector<Run> &reports) override {
        for (const Run &run : reports) {
            if (run.run_type != Run::RT_Iteration || run_did_not_complete(run)) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                runs[run.run_name.function_name][run.threads].push_back(rate->second.value);
        }
        ConsoleReporter::ReportRuns(reports);
    }

    static double quantile(std::vector<double> values, double q) {
        std::sort(values.begin(), values.end());
        const double at = q * static_cast<double>(values.size() - 1);
        const size_t low = static_cast<size_t>(at);
        const size_t high = std::min(low + 1, values.size() - 1);
        return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
    }

    void print_summary() const {
        const auto manager = runs.find("BM_SharedManager");
        const auto raw = runs.find("BM_RawHandlePerThread");
        if (manager == runs.end() || raw == runs.end()) return;
        std::printf("\nshared manager / raw StormLib with a handle per thread, throughput (MiB/s), medians of %d"
                    " repetitions [interquartile range]:\n",
                    kRepetitions);
        for (const auto &[threads, values] : manager->second) {
            const auto baseline = raw->second.find(threads);
            if (baseline == raw->second.end() || values.empty() || baseline->second.empty()) continue;
            const double m = quantile(values, 0.5) / (1 << 20), r = quantile(baseline->second, 0.5) / (1 << 20);
            std::printf("  %" PRId64 " thread%s  ratio %.3f   manager %.1f [%.1f-%.1f]   raw %.1f [%.1f-%.1f]\n", threads,
                        threads == 1 ? " " : "s", m / r, m, quantile(values, 0.25) / (1 << 20),
                        quantile(values, 0.75) / (1 << 20), r, quantile(baseline->second, 0.25) / (1 << 20),
                        quantile(baseline->second, 0.75) / (1 << 20));
        }
    }
};

// Lets a fixed number of threads wait for each other, again and again.
class Barrier {
public:
    explicit Barrier(int count) : count_(count) {}
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t generation = generation_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++generation_;
            all_here_.notify_all();
            return;
        }
        all_here_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_here_;
    const int count_;
    int waiting_ = 0;
    uint64_t generation_ = 0;
};

// One way of reading: returns false on a short or failed read.
using ReadOne = std::function<bool(int file)>;

// CPU time of the calling thread: unlike the wall clock, it does not count the time other programs on the
// machine take, so it shows what each way of reading costs in work.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct PairedResult {
    double manager_seconds = 0, raw_seconds = 0;         // wall time of the phases
    double manager_cpu_seconds = 0, raw_cpu_seconds = 0; // CPU time of every thread in the phases
    std::vector<double> block_ratios; // manager throughput / raw throughput, one per pair of phases
    bool failed = false;
};

PairedResult run_paired(int threads, int blocks, int reads_per_phase) {
    BenchArchive &bench = archive();
    Barrier barrier(threads);
    PairedResult result;
    std::vector<double> manager_phase(static_cast<size_t>(blocks + 1)), raw_phase(static_cast<size_t>(blocks + 1));
    std::atomic<bool> failed{false};
    std::vector<double> manager_cpu(static_cast<size_t>(threads)), raw_cpu(static_cast<size_t>(threads));
    auto body = [&](int thread) {
        HANDLE raw = nullptr;
        if (!SFileOpenArchive(bench.path.c_str(), 0, MPQ_OPEN_READ_ONLY, &raw)) failed = true;
        const ReadOne through_manager = [&](int file) {
            const godot::PackedByteArray bytes = bench.manager->read_file(bench.engine_names[file]);
            return bytes.size() == static_cast<int64_t>(kFileSize);
        };
        const ReadOne through_raw = [&](int file) {
            HANDLE handle = nullptr;
            if (raw == nullptr || !SFileOpenFileEx(raw, bench.names[file].c_str(), SFILE_OPEN_FROM_MPQ, &handle))
                return false;
            const DWORD size = SFileGetFileSize(handle, nullptr);
            std::vector<uint8_t> bytes(size);
            DWORD read = 0;
            const bool ok = SFileReadFile(handle, bytes.data(), size, &read, nullptr) && read == size;
            SFileCloseFile(handle);
            benchmark::DoNotOptimize(bytes.data());
            return ok && size == kFileSize;
        };
        int next = (thread * kFileCount) / threads;
        // Block 0 warms up (the manager's extra handles open there) and is not counted.
        for (int block = 0; block <= blocks; ++block) {
            for (int half = 0; half < 2; ++half) {
                const bool manager_first = block % 2 == 0;
                const bool manager = (half == 0) == manager_first;
                barrier.wait();
                const auto start = std::chrono::steady_clock::now();
                const double cpu_start = thread_cpu_seconds();
                for (int i = 0; i < reads_per_phase; ++i) {
                    if (!(manager ? through_manager : through_raw)(next)) failed = true;
                    next = (next + 1) % kFileCount;
                }
                if (block > 0)
                    (manager ? manager_cpu : raw_cpu)[static_cast<size_t>(thread)] += thread_cpu_seconds() - cpu_start;
                barrier.wait();
                if (thread == 0) {
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    (manager ? manager_phase : raw_phase)[static_cast<size_t>(block)] = seconds;
                }
            }
        }
        if (raw != nullptr) SFileCloseArchive(raw);
    };
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) running.emplace_back(body, t);
    for (std::thread &thread : running) thread.join();
    for (int block = 1; block <= blocks; ++block) {
        result.manager_seconds += manager_phase[static_cast<size_t>(block)];
        result.raw_seconds += raw_phase[static_cast<size_t>(block)];
        result.block_ratios.push_back(raw_phase[static_cast<size_t>(block)] / manager_phase[static_cast<size_t>(block)]);
    }
    for (int t = 0; t < threads; ++t) {
        result.manager_cpu_seconds += manager_cpu[static_cast<size_t>(t)];
        result.raw_cpu_seconds += raw_cpu[static_cast<size_t>(t)];
    }
    result.failed = failed;
    return result;
}

void print_paired(const std::vector<int> &thread_counts) {
    constexpr int kBlocks = 40;
    constexpr int kReadsPerPhase = 6;
    std::printf("\npaired run: %d pairs of phases, %d reads a thread a phase; shared manager / raw StormLib with a"
                " handle per thread, throughput ratio over all phases [median and interquartile range of the"
                " per-pair ratios]; the same ratio in CPU time:\n",
                kBlocks, kReadsPerPhase);
    for (int threads : thread_counts) {
        const PairedResult r = run_paired(threads, kBlocks, kReadsPerPhase);
        const double bytes = double(kBlocks) * kReadsPerPhase * threads * kFileSize / (1 << 20);
        if (r.failed) {
            std::printf("  %d thread%s  a read failed\n", threads, threads == 1 ? " " : "s");
            continue;
        }
        std::printf("  %d thread%s  ratio %.3f [%.3f, %.3f-%.3f]   manager %.1f MiB/s   raw %.1f MiB/s   cpu ratio %.3f\n",
                    threads, threads == 1 ? " " : "s", r.raw_seconds / r.manager_seconds,
                    ThroughputReporter::quantile(r.block_ratios, 0.5), ThroughputReporter::quantile(r.block_ratios, 0.25),
                    ThroughputReporter::quantile(r.block_ratios, 0.75), bytes / r.manager_seconds, bytes / r.raw_seconds,
                    r.raw_cpu_seconds / r.manager_cpu_seconds);
    }
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> args;
    std::vector<int> paired_threads = {1, 2, 4};
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string flag = "--paired_threads=";
        if (arg.rfind(flag, 0) != 0) {
            args.push_back(argv[i]);
            continue;
        }
        paired_threads.clear();
        std::stringstream list(arg.substr(flag.size()));
        for (std::string item; std::getline(list, item, ',');)
            if (!item.empty()) paired_threads.push_back(std::stoi(item));
    }
    // Alternate the runs unless told otherwise: on a shared machine the load drifts over a whole run.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool told = false;
    for (char *arg : args) told = told || std::string(arg).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!told) args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    archive(); // build the archive before any timing
    ThroughputReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    print_paired(paired_threads);
    benchmark::Shutdown();
    return 0;
}
