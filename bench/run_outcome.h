#pragma once

#include <benchmark/benchmark.h>

// Whether a reported run stopped with an error or was skipped. Google Benchmark 1.8 replaced the run's
// error_occurred flag with its skipped state; the build's configure check says which this one has.
inline bool run_did_not_complete(const benchmark::BenchmarkReporter::Run &run) {
#if IRONQUAY_BENCHMARK_HAS_SKIPPED
    return run.skipped != 0;
#else
    return run.error_occurred;
#endif
}
