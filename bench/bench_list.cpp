// MPQManager.list_files("*") against StormLib's own enumeration of the same archives, in one run: one
// archive of 50,000 names, and a set of three archives holding 210,000 distinct names (250,000 stored,
// the later archives repeating some of the first's names, as patches and locale archives do). The
// archives are written once by the project's writers into a cache folder of the build tree and reused
// by later runs. The summary gives each listing as a multiple of its baseline (CPU time, best of the
// repetitions).
#include "archive/mpq_manager.h"
#include "common/engine_text.h"
#include "writers/mpq_maker.h"

#include <StormLib.h>
#include "run_outcome.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ironquay::writers::MpqFile;

#ifndef IRONQUAY_BENCH_CACHE_DIR
#define IRONQUAY_BENCH_CACHE_DIR "bench-cache"
#endif

// Bumped whenever the archives below change, so a stale cache is rebuilt.
constexpr const char *kCacheStamp = "list-v2";

// Names shaped like a client's: folders of a few levels, file names of 20 to 40 characters.
std::string name_of(uint32_t k) {
    static const char *const kinds[] = {"Textures\\Terrain", "World\\Maps\\Continent", "Creature\\Beast",
                                        "Interface\\Icons", "Sound\\Ambience"};
    static const char *const extensions[] = {".blp", ".adt", ".m2", ".blp", ".wav"};
    const uint32_t kind = k % 5;
    char buffer[160];
    std::snprintf(buffer, sizeof(buffer), "%s\\Group%03u\\Item_%07u_Variant%u%s", kinds[kind], (k / 5) % 997, k,
                  k % 7, extensions[kind]);
    return buffer;
}

// Names `first` to `first + count` of the sequence, as stored empty files in a format-1 archive, the
// format of the client's base archives. (Read as format 1, which is how the set reads every archive, a
// format-2 archive this large loses its listfile's names, and the library's search then spends its time
// naming unnamed entries one hash-table scan each.)
bool write_names(const std::string &path, uint32_t first, uint32_t count) {
    std::vector<MpqFile> files;
    files.reserve(count);
    for (uint32_t k = first; k < first + count; ++k) files.push_back(MpqFile{name_of(k), {}, false});
    std::string why;
    if (!ironquay::writers::write_mpq(path, files, 1, &why)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    return true;
}

struct Archives {
    std::string single;              // 50,000 names
    std::vector<std::string> set;    // lowest priority first
    size_t set_distinct = 210000;

    Archives() {
        const fs::path dir = fs::path(IRONQUAY_BENCH_CACHE_DIR) / "list";
        single = (dir / "single.mpq").string();
        set = {(dir / "base.mpq").string(), (dir / "patch.mpq").string(), (dir / "locale.mpq").string()};
        const fs::path stamp = dir / "stamp";
        std::string found;
        std::ifstream(stamp) >> found;
        if (found == kCacheStamp) return;
        std::printf("writing the listing archives into %s (once)...\n", dir.string().c_str());
        std::fflush(stdout);
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        // base: 0-110k; patch: 90k-170k (20k shared with base); locale: 150k-210k (20k shared with patch).
        if (!write_names(single, 0, 50000) || !write_names(set[0], 0, 110000) || !write_names(set[1], 90000, 80000) ||
            !write_names(set[2], 150000, 60000))
            std::abort();
        std::ofstream(stamp) << kCacheStamp;
    }
};

Archives &archives() {
    static Archives instance;
    return instance;
}

godot::Ref<godot::MPQManager> manager_of(const std::vector<std::string> &paths) {
    godot::Ref<godot::MPQManager> manager;
    manager.instantiate();
    for (size_t i = 0; i < paths.size(); ++i)
        if (!manager->open_archive(ironquay::string_from_utf8(paths[i]), int32_t(i))) std::abort();
    return manager;
}

// The baseline: the library's search over every archive, reading each name it yields.
size_t enumerate_raw(const std::vector<HANDLE> &handles) {
    size_t total = 0;
    for (HANDLE archive : handles) {
        SFILE_FIND_DATA data;
        HANDLE search = SFileFindFirstFile(archive, "*", &data, nullptr);
        if (search == nullptr) continue;
        do {
            total += strnlen(data.cFileName, sizeof(data.cFileName));
        } while (SFileFindNextFile(search, &data));
        SFileFindClose(search);
    }
    return total;
}

void run_raw(benchmark::State &state, const std::vector<std::string> &paths) {
    std::vector<HANDLE> handles;
    for (const std::string &path : paths) {
        HANDLE h = nullptr;
        if (!SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &h)) std::abort();
        handles.push_back(h);
    }
    for (auto _ : state) benchmark::DoNotOptimize(enumerate_raw(handles));
    for (HANDLE h : handles) SFileCloseArchive(h);
}

void run_manager(benchmark::State &state, const std::vector<std::string> &paths, size_t expected) {
    godot::Ref<godot::MPQManager> manager = manager_of(paths);
    for (auto _ : state) {
        const godot::PackedStringArray names = manager->list_files("*");
        // (listfile) is listed too
        if (size_t(names.size()) < expected) state.SkipWithError("names missing");
        benchmark::DoNotOptimize(names.ptr());
    }
    state.counters["names"] = double(expected);
}

void BM_Raw50k(benchmark::State &s) { run_raw(s, {archives().single}); }
void BM_List50k(benchmark::State &s) { run_manager(s, {archives().single}, 50000); }
void BM_RawSet210k(benchmark::State &s) { run_raw(s, archives().set); }
void BM_ListSet210k(benchmark::State &s) { run_manager(s, archives().set, archives().set_distinct); }

constexpr int kRepetitions = 5;
BENCHMARK(BM_Raw50k)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_List50k)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_RawSet210k)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ListSet210k)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

// Keeps each benchmark's best CPU time per iteration for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run_did_not_complete(run) || run.iterations == 0) continue;
            const double cpu = run.cpu_accumulated_time / double(run.iterations);
            double &b = best[run.run_name.function_name];
            if (b == 0 || cpu < b) b = cpu;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const char *label, const std::string &measured, const std::string &baseline) const {
        const auto m = best.find(measured), b = best.find(baseline);
        if (m == best.end() || b == best.end() || b->second <= 0) return;
        std::printf("  %-28s %6.2fx   (%.2f / %.2f ms cpu)\n", label, m->second / b->second, m->second * 1e3,
                    b->second * 1e3);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    archives(); // written (or found) before any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nlist_files(\"*\") against StormLib's enumeration, best CPU time per listing:\n");
    reporter.print_ratio("one archive, 50,000 names", "BM_List50k", "BM_Raw50k");
    reporter.print_ratio("three archives, 210,000 names", "BM_ListSet210k", "BM_RawSet210k");
    benchmark::Shutdown();
    return 0;
}
