/*
 * Redraws a single line in place: each draw starts with a carriage return and ends without a
 * newline, so finish has to come last to move the cursor on.
 */
#include "cli/progress_bar.h"

#include <cstdio>

namespace ironquay::cli {

ProgressBar::ProgressBar(int64_t total, std::string unit)
    : total_(total), unit_(std::move(unit)), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(int64_t done) {
    const auto now = std::chrono::steady_clock::now();
    if (done < total_ && now - last_ < std::chrono::milliseconds(50)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0.0;
    constexpr int kWidth = 30;
    // Integer division rounds down: 50 of 200 gives 30 * 50 / 200 = 7 marks. A total of zero shows
    // a full bar.
    const int filled = total_ > 0 ? int(kWidth * done / total_) : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %lld/%lld %s  %.0f %s/s", bar.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total_), unit_.c_str(), rate, unit_.c_str());
    std::fflush(stderr);
}

void ProgressBar::finish() { std::fprintf(stderr, "\n"); }

} // namespace ironquay::cli
