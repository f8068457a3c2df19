#pragma once
// A one-line progress bar on standard error: items done out of a total, and the rate.
#include <chrono>
#include <cstdint>
#include <string>

namespace ironquay::cli {

class ProgressBar {
public:
    ProgressBar(int64_t total, std::string unit);
    void update(int64_t done); // redraws at most every 50 ms, and always on the last item
    void finish();

private:
    int64_t total_;
    std::string unit_;
    std::chrono::steady_clock::time_point start_, last_{};
};

} // namespace ironquay::cli
