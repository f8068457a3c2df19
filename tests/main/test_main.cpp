// Test entry point: each test process gets a scratch folder of its own, and no test passes by skipping.
// ctest runs the tests of one binary as separate processes in parallel, and fixtures that write under the
// temporary folder must not meet.
#include "main/skip_rule.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

// GoogleTest reports every test of a fixture whose SetUpTestSuite failed as SKIPPED, and ctest counts a
// skipped test as no failure. So a skip counts only when the test said why (main/skip_rule.h); any other
// skip, the failed suite-level setup's first of all, fails the test. Listeners hear a test's end in reverse
// order of registration, so the failure lands before the result printer reports the test.
class SkipsMustSayWhy : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo &test) override {
        const ::testing::TestResult &result = *test.result();
        if (!result.Skipped()) return;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult &part = result.GetTestPartResult(i);
            if (part.skipped() && std::string(part.message()).rfind(ironquay::testing::kSkipReasonPrefix, 0) == 0)
                return;
        }
        const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (suite && suite->ad_hoc_test_result().Failed()) {
            ADD_FAILURE() << "not run: the suite-level setup of " << test.test_suite_name() << " failed (above)";
        } else {
            ADD_FAILURE() << "skipped without saying why (use IRONQUAY_SKIP_BECAUSE)";
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "ironquay-test-XXXXXX").string();
    const char *scratch = mkdtemp(pattern.data());
    if (scratch) {
        setenv("TEST_TMPDIR", (std::string(scratch) + "/").c_str(), 1); // gtest's TempDir()
        setenv("TMPDIR", scratch, 1);                                     // std::filesystem::temp_directory_path()
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsMustSayWhy);
    const int result = RUN_ALL_TESTS();
    if (scratch) std::filesystem::remove_all(scratch, ec);
    return result;
}
