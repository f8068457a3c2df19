// The cost of files that survive a power cut, on 2,000 small files in 20 folders: written as one batch
// (extraction's way: each file whole in its temporary, the whole file system synced once, the renames, then
// synced once more), and each on its own (data synced, renamed, folder synced: the single-file writers' way),
// against the unsynced temporary-and-rename every write used before (the baseline, kept here as it was).
// extract_files of the same files from an archive shows the batch inside a whole extraction. Figures are
// real time, since a sync waits for the disk rather than the processor; the files go into the build tree
// (a real disk, where /tmp may be memory), or IRONQUAY_BENCH_WRITE_DIR.
#include "archive/archive_set.h"
#include "common/atomic_file.h"
#include "writers/mpq_maker.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef IRONQUAY_BENCH_CACHE_DIR
#define IRONQUAY_BENCH_CACHE_DIR "bench-cache"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr int kFolders = 20;
constexpr size_t kFileSize = 4096;

fs::path bench_dir() {
    const char *override_dir = std::getenv("IRONQUAY_BENCH_WRITE_DIR");
    return fs::path(override_dir != nullptr ? override_dir : IRONQUAY_BENCH_CACHE_DIR) / "durable_writes";
}

std::string stored_name(int i) {
    return "Folder" + std::to_string(i % kFolders) + "\\File" + std::to_string(i) + ".bin";
}

std::string relative_path(int i) {
    return "Folder" + std::to_string(i % kFolders) + "/File" + std::to_string(i) + ".bin";
}

const std::vector<uint8_t> &file_bytes() {
    static const std::vector<uint8_t> bytes = ironquay::writers::text_like_bytes(kFileSize);
    return bytes;
}

// A fresh, empty output tree for each round, made outside the timing: every round writes new files.
std::string fresh_tree(benchmark::State &state, const char *name) {
    state.PauseTiming();
    const fs::path out = bench_dir() / name;
    fs::remove_all(out);
    for (int f = 0; f < kFolders; ++f) fs::create_directories(out / ("Folder" + std::to_string(f)));
    state.ResumeTiming();
    return out.string() + "/";
}

// The baseline: the writer as it was, handing the data to the system without waiting for the disk.
bool write_unsynced(const std::string &path, const std::vector<uint8_t> &bytes, int sequence) {
    const std::string temporary =
        fs::path(path).parent_path().string() + "/.iq-" + std::to_string(::getpid()) + "-" + std::to_string(sequence) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (::close(fd) != 0 || !whole) return false;
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

void BM_Unsynced(benchmark::State &state) {
    for (auto _ : state) {
        const std::string out = fresh_tree(state, "unsynced");
        for (int i = 0; i < kFiles; ++i)
            if (!write_unsynced(out + relative_path(i), file_bytes(), i)) state.SkipWithError("write");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_OneBatch(benchmark::State &state) {
    for (auto _ : state) {
        const std::string out = fresh_tree(state, "batch");
        ironquay::WriteBatch batch;
        for (int i = 0; i < kFiles; ++i) {
            ironquay::AtomicFile file(out + relative_path(i), &batch);
            if (!file.write(file_bytes().data(), file_bytes().size()) || !file.commit()) state.SkipWithError("write");
        }
        if (!batch.finish().empty()) state.SkipWithError("finish");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_EachFileSynced(benchmark::State &state) {
    for (auto _ : state) {
        const std::string out = fresh_tree(state, "each");
        std::string reason;
        for (int i = 0; i < kFiles; ++i)
            if (!ironquay::write_file_atomically(out + relative_path(i), file_bytes().data(), file_bytes().size(),
                                                 reason))
                state.SkipWithError("write");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

ironquay::ArchiveSet &archive() {
    static ironquay::ArchiveSet *set = [] {
        const fs::path path = bench_dir() / "bench.mpq";
        fs::create_directories(bench_dir());
        std::vector<ironquay::writers::MpqFile> files;
        for (int i = 0; i < kFiles; ++i) files.push_back({stored_name(i), file_bytes(), true});
        std::string why;
        if (!ironquay::writers::write_mpq(path.string(), files, 2, &why)) {
            std::fprintf(stderr, "cannot write the benchmark archive: %s\n", why.c_str());
            std::abort();
        }
        auto *made = new ironquay::ArchiveSet;
        ironquay::Messages messages;
        if (!made->open_archive(path.string(), 1, messages)) std::abort();
        return made;
    }();
    return *set;
}

void BM_ExtractFiles(benchmark::State &state) {
    for (auto _ : state) {
        const std::string out = fresh_tree(state, "extracted");
        ironquay::Messages messages;
        if (archive().extract_files("Folder*", out, messages).written != kFiles) state.SkipWithError("extract_files");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_Unsynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_OneBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_EachFileSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_ExtractFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// Keeps the median real time of each benchmark for the ratio summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const char *label, const std::string &measured, const std::string &baseline) const {
        const auto m = medians.find(measured), b = medians.find(baseline);
        if (m == medians.end() || b == medians.end() || b->second <= 0) return;
        std::printf("%-38s %.2f (%.1f / %.1f ms)\n", label, m->second / b->second, m->second, b->second);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    archive(); // the archive is written before any timing
    std::printf("writing into %s\n", bench_dir().string().c_str());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n2,000 files of 4 KiB / the unsynced temporary-and-rename, median real time:\n");
    reporter.print_ratio("  one batch (two syncs)", "BM_OneBatch", "BM_Unsynced");
    reporter.print_ratio("  each file synced on its own", "BM_EachFileSynced", "BM_Unsynced");
    reporter.print_ratio("  extract_files from an archive", "BM_ExtractFiles", "BM_Unsynced");
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    benchmark::Shutdown();
    return 0;
}
