// MPQManager.read_file against the same read done with raw StormLib calls, on a 16 MiB stored file and
// a 16 MiB zlib-compressed file; extract_file and extract_files (each file written to a temporary, then
// renamed) against StormLib's own extraction, on the compressed file and on 500 small files. The summary
// at the end gives each figure as a ratio to its baseline.
#include "archive/mpq_manager.h"
#include "writers/mpq_maker.h"

#include <StormLib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ironquay::writers::MpqFile;

// 16u << 20 is 16,777,216 bytes, the unpacked size of both large files. The read benchmarks count
// this for each iteration, so a compressed file's throughput is in unpacked bytes, and the
// manager's reads are checked against it.
constexpr size_t kFileSize = 16u << 20;
const char *const kStoredName = "World\\Maps\\Bench\\Stored.bin";
const char *const kCompressedName = "World\\Maps\\Bench\\Compressed.bin";
// At 6,000 bytes each the small files hold 3,000,000 bytes in all, so opening, naming and creating
// files weighs far more here than in the 16 MiB cases. The count is also the return value expected
// of extract_files.
constexpr int kSmallFiles = 500;
constexpr size_t kSmallFileSize = 6000;

// Index 7 gives Small\File7.bin. The folder prefix is what the pattern in BM_ExtractAllManager
// matches, and it keeps the two large files out of that extraction.
std::string small_name(int i) { return "Small\\File" + std::to_string(i) + ".bin"; }

// Owns a scratch folder and one archive in it, opened twice: as a plain StormLib handle for the
// baselines and through the manager for the measured side. Both sides therefore read the same
// bytes from the same file on disk.
struct BenchArchive {
    std::string dir;
    std::string path;
    HANDLE raw = nullptr;
    godot::Ref<godot::MPQManager> manager;

    BenchArchive() {
        std::string pattern = (fs::temp_directory_path() / "iq_bench_mpq_XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // afterwards pattern holds the real folder name.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        path = dir + "/bench.mpq";
        const std::vector<uint8_t> bytes = ironquay::writers::text_like_bytes(kFileSize);
        std::string why;
        // Both large files get the same content and differ in the last flag, so the stored and
        // compressed figures differ by the packing and not by the data.
        std::vector<MpqFile> files{{kStoredName, bytes, false}, {kCompressedName, bytes, true}};
        const std::vector<uint8_t> small = ironquay::writers::text_like_bytes(kSmallFileSize);
        for (int i = 0; i < kSmallFiles; ++i) files.push_back({small_name(i), small, true});
        if (!ironquay::writers::write_mpq(path, files, 2, &why)) {
            std::fprintf(stderr, "cannot write the benchmark archive: %s\n", why.c_str());
            std::abort();
        }
        if (!SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &raw)) std::abort();
        manager.instantiate();
        if (!manager->open_archive(godot::String::utf8(path.c_str()), 1)) std::abort();
    }
    ~BenchArchive() {
        // The manager's reference and the raw handle are given up before the folder is removed, so
        // the archive is not deleted while these still hold it open. The error_code overload keeps
        // a failed removal from throwing out of a destructor.
        manager.unref();
        SFileCloseArchive(raw);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchArchive &archive() {
    // Built on the first call and destroyed at normal program exit. That first call writes the
    // whole archive, so it has to happen outside a timed loop; later calls just return the same
    // instance.
    static BenchArchive instance;
    return instance;
}

void read_through_manager(benchmark::State &state, const char *name) {
    // Converted once, ahead of the loop, so the timing covers the read and not the making of the
    // engine string.
    const godot::String internal_path = godot::String::utf8(name);
    for (auto _ : state) {
        godot::PackedByteArray bytes = archive().manager->read_file(internal_path);
        if (bytes.size() != static_cast<int64_t>(kFileSize)) state.SkipWithError("short read");
        benchmark::DoNotOptimize(bytes.ptr());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The baseline: open, size, one read into a fresh zero-filled buffer (as the engine's array is), close.
void read_raw(benchmark::State &state, const char *name) {
    for (auto _ : state) {
        HANDLE file = nullptr;
        if (!SFileOpenFileEx(archive().raw, name, SFILE_OPEN_FROM_MPQ, &file)) state.SkipWithError("open");
        const DWORD size = SFileGetFileSize(file, nullptr);
        // Sizing the vector writes zeros over the whole buffer before the read fills it, and that
        // cost belongs to this baseline.
        std::vector<uint8_t> bytes(size);
        DWORD read = 0;
        if (!SFileReadFile(file, bytes.data(), size, &read, nullptr) || read != size) state.SkipWithError("read");
        SFileCloseFile(file);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The same without zero-filling the buffer first: the floor no engine array can reach.
void read_raw_unfilled(benchmark::State &state, const char *name) {
    for (auto _ : state) {
        HANDLE file = nullptr;
        if (!SFileOpenFileEx(archive().raw, name, SFILE_OPEN_FROM_MPQ, &file)) state.SkipWithError("open");
        const DWORD size = SFileGetFileSize(file, nullptr);
        // Plain new[] leaves the bytes unset. std::make_unique<uint8_t[]>(size) would zero them
        // and turn this into the same measurement as read_raw.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        DWORD read = 0;
        if (!SFileReadFile(file, bytes.get(), size, &read, nullptr) || read != size) state.SkipWithError("read");
        SFileCloseFile(file);
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Extraction over the same file again and again: each round replaces the last round's file.
void BM_ExtractManager(benchmark::State &state) {
    const godot::String internal_path = godot::String::utf8(kCompressedName);
    const godot::String out = godot::String::utf8((archive().dir + "/out/manager.bin").c_str());
    for (auto _ : state)
        if (!archive().manager->extract_file(internal_path, out)) state.SkipWithError("extract");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The baseline: the library's own extraction, which writes in place.
void BM_ExtractRaw(benchmark::State &state) {
    // Made before the loop, since SFileExtractFile creates the output file but not the folders
    // above it.
    fs::create_directories(archive().dir + "/out");
    const std::string out = archive().dir + "/out/raw.bin";
    for (auto _ : state)
        if (!SFileExtractFile(archive().raw, kCompressedName, out.c_str(), SFILE_OPEN_FROM_MPQ))
            state.SkipWithError("extract");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// One iteration is a full wildcard extraction, search included, and must return exactly 500.
// Counting 500 items per iteration makes the reported rate files per second.
void BM_ExtractAllManager(benchmark::State &state) {
    const godot::String out = godot::String::utf8((archive().dir + "/all-manager").c_str());
    for (auto _ : state)
        if (archive().manager->extract_files("Small\\*", out) != kSmallFiles) state.SkipWithError("extract_files");
    state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

// The baseline: the library's own extraction of each name into an existing folder, with no search and no
// lookup of its own.
void BM_ExtractAllRaw(benchmark::State &state) {
    // The trailing slash matters because the index is appended directly: file 7 goes to all-raw/7.
    const std::string out = archive().dir + "/all-raw/";
    fs::create_directories(out);
    for (auto _ : state)
        for (int i = 0; i < kSmallFiles; ++i)
            if (!SFileExtractFile(archive().raw, small_name(i).c_str(), (out + std::to_string(i)).c_str(),
                                  SFILE_OPEN_FROM_MPQ))
                state.SkipWithError("extract");
    state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

// These wrappers fix the file name for each case. Their own names become the keys of
// RatioReporter::medians, so renaming one means changing the matching string in main too.
void BM_StoredManager(benchmark::State &s) { read_through_manager(s, kStoredName); }
void BM_StoredRaw(benchmark::State &s) { read_raw(s, kStoredName); }
void BM_StoredRawUnfilled(benchmark::State &s) { read_raw_unfilled(s, kStoredName); }
void BM_CompressedManager(benchmark::State &s) { read_through_manager(s, kCompressedName); }
void BM_CompressedRaw(benchmark::State &s) { read_raw(s, kCompressedName); }
void BM_CompressedRawUnfilled(benchmark::State &s) { read_raw_unfilled(s, kCompressedName); }

// The library computes a median when a benchmark is repeated, and the summary is built from those
// medians; with a single repetition it would have no lines. An odd count makes the median one of
// the measured values.
constexpr int kRepetitions = 7;
// The unit is more than display: the adjusted times read by RatioReporter come in it, and
// print_ratio labels them as ms.
BENCHMARK(BM_StoredManager)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_StoredRaw)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_StoredRawUnfilled)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_CompressedManager)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_CompressedRaw)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_CompressedRawUnfilled)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ExtractManager)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ExtractRaw)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ExtractAllManager)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ExtractAllRaw)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

// Keeps the medians of each benchmark for the ratio summary. CPU time is the steadier figure when
// the machine is shared; real time is printed beside it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Medians {
        double cpu = 0;
        double real = 0;
    };
    // Keyed by the bare function name, without the repetition suffix that the console table shows.
    std::map<std::string, Medians> medians;

    void ReportRuns(const std::vector<Run> &runs) override {
        // Single repetitions and the other aggregates, such as mean and stddev, are passed over
        // here but still reach the console through the base class.
        for (const Run &run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = {run.GetAdjustedCPUTime(), run.GetAdjustedRealTime()};
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const char *label, const std::string &measured, const std::string &baseline) const {
        const auto m = medians.find(measured), b = medians.find(baseline);
        // A benchmark left out by a filter has no median, so its line is dropped silently. The
        // zero checks guard the divisions below.
        if (m == medians.end() || b == medians.end() || b->second.cpu <= 0 || b->second.real <= 0) return;
        // A ratio above 1 means the measured side is slower: 6 ms against a baseline of 5 ms
        // prints 1.200.
        std::printf("%-22s cpu %.3f (%.2f / %.2f ms)   real %.3f (%.2f / %.2f ms)\n", label,
                    m->second.cpu / b->second.cpu, m->second.cpu, b->second.cpu, m->second.real / b->second.real,
                    m->second.real, b->second.real);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever remains besides the program
    // name is a mistyped or unknown option.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    archive(); // build the archive before any timing
    RatioReporter reporter;
    // The medians are filled during this call, so the ratios can be printed only after it returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nread_file / raw StormLib, medians (zero-filled buffer, as the engine's array is):\n");
    reporter.print_ratio("  stored 16 MiB", "BM_StoredManager", "BM_StoredRaw");
    reporter.print_ratio("  compressed 16 MiB", "BM_CompressedManager", "BM_CompressedRaw");
    std::printf("read_file / raw StormLib, medians (unfilled buffer, a floor no engine array reaches):\n");
    // The manager's medians are the same as in the first block; just the baseline changes, so the
    // difference between the two ratios shows what zero-filling costs.
    reporter.print_ratio("  stored 16 MiB", "BM_StoredManager", "BM_StoredRawUnfilled");
    reporter.print_ratio("  compressed 16 MiB", "BM_CompressedManager", "BM_CompressedRawUnfilled");
    std::printf("extraction (temporary, then rename) / StormLib's extraction in place, medians:\n");
    reporter.print_ratio("  compressed 16 MiB", "BM_ExtractManager", "BM_ExtractRaw");
    // The times on this line are for the whole batch of 500 files, not for one file.
    reporter.print_ratio("  500 files of 6000 B", "BM_ExtractAllManager", "BM_ExtractAllRaw");
    benchmark::Shutdown();
    return 0;
}
