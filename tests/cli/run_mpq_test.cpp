// Every MPQManager method driven through `ironquay run`, as a script would, with the exact messages.
#include "cli/runner.h"

#include "writers/mpq_maker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;
using ironquay::writers::MpqFile;
namespace fs = std::filesystem;

// Runs a script that is expected to exit with 0 and parses each output line as its own JSON
// document, so the entry at index i answers the command at position i, counted from 0. A non-zero
// exit is recorded with the stderr text but does not stop the test.
std::vector<Json> run(const std::string &script) {
    std::ostringstream out, err;
    EXPECT_EQ(ironquay::cli::run_script(script, out, err), 0) << err.str();
    std::vector<Json> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

TEST(RunMpqManager, EveryMethodThroughTheRunner) {
    const fs::path client = fs::path(::testing::TempDir()) / ("run_mpq_client_" + std::to_string(::getpid()));
    // The process id can recur between runs, so leftovers from an earlier one are cleared before
    // the archives are built.
    fs::remove_all(client);
    ASSERT_TRUE(ironquay::writers::write_mpq((client / "Data/common.mpq").string(),
                                             {MpqFile::text("World\\Maps\\Test\\Test.wdt", "base"),
                                              MpqFile::text("Textures\\Grass.blp", "grass", true)}));
    // Holds the same internal path as common.mpq with different text, so the bytes read back
    // reveal which archive was used.
    ASSERT_TRUE(ironquay::writers::write_mpq((client / "Data/patch.mpq").string(),
                                             {MpqFile::text("World\\Maps\\Test\\Test.wdt", "patched")}));
    ASSERT_TRUE(ironquay::writers::write_mpq((client / "Data/enUS/locale-enUS.mpq").string(),
                                             {MpqFile::text("Interface\\Strings.txt", "hello")}));
    { std::ofstream((client / "Data/patch-2.mpq").string()) << "not an archive"; }
    // Paths as a script writes them, with '/' (Windows' '\' would need escaping in JSON).
    const std::string base = client.generic_string();
    // Sits beside Data, not inside it, which keeps extracted files apart from the archives.
    const std::string out_dir = (client / "out").generic_string();

    // The raw string is broken wherever a path is spliced in. Inside it a double backslash is JSON
    // escaping, so the method receives single ones.
    const std::vector<Json> lines = run(R"([
        {"new": "MPQManager", "as": "m"},
        {"call": "m", "method": "open_client", "args": [")" + base + R"(", "enUS"]},
        {"call": "m", "method": "get_archive_count"},
        {"call": "m", "method": "get_archive_info"},
        {"call": "m", "method": "has_file", "args": ["world/maps/test/test.wdt"]},
        {"call": "m", "method": "read_file", "args": ["world/maps/test/test.wdt"]},
        {"call": "m", "method": "read_file", "args": ["no\\such\\file"]},
        {"call": "m", "method": "list_files", "args": ["*.wdt"]},
        {"call": "m", "method": "extract_file", "args": ["Textures\\Grass.blp", ")" + out_dir + R"(/one/Grass.blp"]},
        {"call": "m", "method": "extract_files", "args": ["*", ")" + out_dir + R"(/all/"]},
        {"call": "m", "method": "open_archive", "args": [")" + base + R"(/Data/common.mpq", -1]},
        {"call": "m", "method": "get_archive_count"},
        {"call": "m", "method": "close"},
        {"call": "m", "method": "get_archive_count"}
    ])");
    // Fatal on mismatch because the checks below index up to 13. Entry 0 belongs to the "new"
    // command.
    ASSERT_EQ(lines.size(), 14u);
    const std::string data = base + "/Data/";
    EXPECT_EQ(lines[1]["result"], 3);
    ASSERT_EQ(lines[1]["messages"].size(), 2u);
    EXPECT_EQ(lines[1]["messages"][0][0], "warning");
    // rfind with position 0 matches only at the start, which leaves the error number after the
    // prefix unpinned.
    EXPECT_EQ(lines[1]["messages"][0][1].get<std::string>().rfind("MPQManager: failed to open " + data + "patch-2.mpq (error ", 0), 0u);
    EXPECT_EQ(lines[1]["messages"][1], Json::array({"print", "MPQManager: opened 3 archives from " + base}));
    EXPECT_EQ(lines[2]["result"], 3);
    const Json info = lines[3]["result"];
    ASSERT_EQ(info.size(), 3u);
    // Entries run from highest priority to lowest, here 10 first and 1 last. The count of 2 is
    // Strings.txt plus the (listfile). Key order matters too, since ordered_json compares objects
    // in sequence.
    EXPECT_EQ(info[0], Json::parse(R"({"path": ")" + data + R"(enUS/locale-enUS.mpq", "priority": 10, "file_count": 2})"));
    EXPECT_EQ(info[1]["path"], data + "patch.mpq");
    EXPECT_EQ(info[2]["priority"], 1);
    // The query is lower case with forward slashes, while the stored name has capitals and
    // backslashes.
    EXPECT_EQ(lines[4]["result"], true);
    EXPECT_EQ(lines[5]["result"]["base64"], "cGF0Y2hlZA=="); // "patched": the patch archive wins
    // A missing file gives empty data and an error message, yet the script still exits with 0.
    EXPECT_EQ(lines[6]["result"]["base64"], "");
    EXPECT_EQ(lines[6]["messages"], Json::parse(R"([["error", "MPQManager: file not found: no\\such\\file"]])"));
    // Two archives contain this path, but it is listed once, in its stored spelling.
    EXPECT_EQ(lines[7]["result"]["value"], Json::parse(R"(["World\\Maps\\Test\\Test.wdt"])"));
    EXPECT_EQ(lines[8]["result"], true);
    // The test never creates the "one" directory, so extraction has to.
    EXPECT_TRUE(fs::exists(out_dir + "/one/Grass.blp"));
    EXPECT_EQ(lines[9]["result"], 4); // three payload files and one (listfile), each written once
    // The escaped bytes are the UTF-8 form of a right arrow.
    EXPECT_EQ(lines[9]["messages"].back(),
              Json::array({"print", "MPQManager: extracted 4 files \xE2\x86\x92 " + out_dir + "/all/"}));
    EXPECT_TRUE(fs::exists(out_dir + "/all/World/Maps/Test/Test.wdt"));
    EXPECT_EQ(lines[10]["result"], true);
    // common.mpq was already open, and opening it again still raises the count from 3 to 4.
    EXPECT_EQ(lines[11]["result"], 4);
    EXPECT_EQ(lines[13]["result"], 0);
}

} // namespace
