// Test entry point: each test process gets a scratch folder of its own. ctest runs the tests of one binary
// as separate processes in parallel, and fixtures that write under the temporary folder must not meet.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char **argv) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "ironquay-test-XXXXXX").string();
    const char *scratch = mkdtemp(pattern.data());
    if (scratch) {
        setenv("TEST_TMPDIR", (std::string(scratch) + "/").c_str(), 1); // gtest's TempDir()
        setenv("TMPDIR", scratch, 1);                                     // std::filesystem::temp_directory_path()
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (scratch) std::filesystem::remove_all(scratch, ec);
    return result;
}
