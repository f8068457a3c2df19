#pragma once
// The one way a test may skip: saying why, after this prefix. The shared test main turns any other skip into
// a failure (a fixture whose suite-level setup failed makes GoogleTest skip its tests silently), and
// scripts/test.sh fails a run in which ctest counts a skip whose output lacks the prefix.
#include <gtest/gtest.h>

namespace ironquay::testing {
inline constexpr char kSkipReasonPrefix[] = "skipped on purpose: ";
} // namespace ironquay::testing

// Skips the running test, printing REASON (a stream expression) after the prefix.
#define IRONQUAY_SKIP_BECAUSE(reason) GTEST_SKIP() << ::ironquay::testing::kSkipReasonPrefix << reason
