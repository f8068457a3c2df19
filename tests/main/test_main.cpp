// Test entry point: each test process gets a scratch folder of its own, and no test passes by skipping.
// ctest runs the tests of one binary as separate processes in parallel, and fixtures that write under the
// temporary folder must not meet.
#include "main/skip_rule.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <random>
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

// Points the temporary folder of this process, for gtest's TempDir() and std::filesystem alike, at folder.
void use_temporary_folder(const std::filesystem::path &folder) {
#ifdef _WIN32
    const std::wstring with_slash = folder.wstring() + L"\\";
    _wputenv_s(L"TEST_TMPDIR", with_slash.c_str());
    _wputenv_s(L"TEMP", with_slash.c_str());
    _wputenv_s(L"TMP", with_slash.c_str());
#else
    setenv("TEST_TMPDIR", (folder.string() + "/").c_str(), 1);
    setenv("TMPDIR", folder.c_str(), 1);
#endif
}

} // namespace

int main(int argc, char **argv) {
    // A new folder under the temporary one: creating it fails when the name is taken.
    std::error_code ec;
    std::filesystem::path scratch;
    std::random_device random;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100 && scratch.empty(); ++attempt) {
        const std::filesystem::path candidate = parent / ("ironquay-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate, ec)) scratch = candidate;
    }
    if (!scratch.empty()) use_temporary_folder(scratch);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsMustSayWhy);
    const int result = RUN_ALL_TESTS();
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
    return result;
}
