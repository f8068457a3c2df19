// File names where platforms differ: a client folder and an output folder with non-ASCII names (UTF-8 in the
// library, UTF-16 for Windows and the archive library there), and archived names Windows cannot hold as files.
#include "common/path_rules.h"
#include "common/read_whole_file.h"
#include "mpq_fixture.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace ironquay::testing;
using namespace ironquay::testing::mpq;

namespace {

// "Jörg/客户端" and "Ausgabe-ü/输出", spelt in UTF-8.
const std::string kClientFolder = "J\xC3\xB6rg/\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF";
const std::string kOutputFolder = "Ausgabe-\xC3\xBC/\xE8\xBE\x93\xE5\x87\xBA";

bool on_disk(const std::string &utf8_path) {
    return std::filesystem::is_regular_file(std::filesystem::u8path(utf8_path));
}

TEST(NonAsciiFolders, ClientOpensListsReadsAndExtractsIntoAnotherOne) {
    godot::host::clear_messages();
    ScratchDir dir;
    const std::string client = dir / kClientFolder, out = dir / kOutputFolder;
    ASSERT_NO_FATAL_FAILURE(make_archive(client + "/Data/common.mpq",
                                         {MpqFile::text("Readme.txt", "hello"), MpqFile::text("World\\Tile.adt", "tile")}));
    ASSERT_NO_FATAL_FAILURE(make_archive(client + "/Data/enUS/locale-enUS.mpq", {MpqFile::text("Locale.txt", "l")}));

    const auto manager = new_manager();
    EXPECT_EQ(manager->open_client(gstr(client), "enUS"), 2);
    std::vector<std::string> listed = names_of(manager->list_files("*.txt"));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Locale.txt", "Readme.txt"}));
    EXPECT_EQ(text_of(manager->read_file("Readme.txt")), "hello");
    EXPECT_EQ(manager->extract_files("*", gstr(out)), 4); // and the archives' (listfile)
    EXPECT_EQ(disk_text(out + "/World/Tile.adt"), "tile");
    EXPECT_TRUE(manager->extract_file("Readme.txt", gstr(out + "/\xC3\xA9t\xC3\xA9.txt")));
    EXPECT_EQ(disk_text(out + "/\xC3\xA9t\xC3\xA9.txt"), "hello");
    // The loaders read files by path through the same routine.
    EXPECT_EQ(ironquay::read_whole_file(gstr(out + "/Readme.txt")).size(), 5);
    EXPECT_TRUE(manager->open_archive(gstr(client + "/Data/common.mpq"), 100));
}

TEST(WindowsNames, ProblemTable) {
    struct Case {
        const char *name;
        bool holds;
    } cases[] = {
        {"Tileset\\Grass.blp", true},
        {"a/b.c/d", true},
        {"CONSOLE.txt", true},
        {"COM0.txt", true},
        {"LPT10", true},
        {"xCON", true},
        {".hidden", true},
        {"\xC3\xA9t\xC3\xA9 .blp", true}, // a space inside a level is fine

        {"Readme.", false},
        {"Sound\\Ambience \\x.wav", false},
        {"trailing ", false},
        {"CON", false},
        {"con.blp", false},
        {"Data\\Aux.txt", false},
        {"nul.tar.gz", false},
        {"PRN", false},
        {"com1", false},
        {"LPT9.blp", false},
        {"CON .txt", false},
        {"a:b", false},
        {"what?.txt", false},
        {"star*", false},
        {"pipe|x", false},
        {"quote\"", false},
        {"<tag>", false},
        {"tab\there", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ironquay::windows_name_problem(c.name).empty(), c.holds) << '"' << c.name << '"';
}

// Extraction refuses, on Windows, each name it cannot hold, saying why, and goes on with the others; elsewhere
// such names are ordinary files.
TEST(WindowsNames, ExtractionRefusesThemOnWindowsAndGoesOn) {
    godot::host::clear_messages();
    ScratchDir dir;
    const std::vector<std::string> refused = {"CON.txt", "Readme.", "Sound\\aux", "Notes\\trail \\x.txt", "lpt9.blp"};
    std::vector<MpqFile> files = {MpqFile::text("Keep.txt", "kept")};
    for (const std::string &name : refused) files.push_back(MpqFile::text(name, "x"));
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "names.mpq", files));
    const auto manager = new_manager();
    ASSERT_TRUE(manager->open_archive(gstr(dir / "names.mpq"), 0));
    godot::host::clear_messages();
    // Each is still read from the archive.
    EXPECT_EQ(text_of(manager->read_file("Readme.")), "x");

    const std::string out = dir / "out";
    const int32_t written = manager->extract_files("*", gstr(out));
    EXPECT_EQ(disk_text(out + "/Keep.txt"), "kept");
    if (ironquay::kPlatformHasWindowsNames) {
        EXPECT_EQ(written, 2); // and the (listfile)
        std::vector<std::string> warnings;
        for (const godot::host::Message &m : godot::host::take_messages())
            if (m.channel == "warning") warnings.push_back(m.text);
        std::vector<std::string> expected;
        for (const std::string &name : refused)
            expected.push_back("MPQManager: failed to extract " + name + ": " +
                               std::string(ironquay::windows_name_problem(name)));
        std::sort(warnings.begin(), warnings.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(warnings, expected);
        EXPECT_FALSE(on_disk(out + "/CON.txt"));
        EXPECT_FALSE(on_disk(out + "/Readme"));
        // A single extraction to such a name is refused too, with an error.
        EXPECT_FALSE(manager->extract_file("Keep.txt", gstr(out + "/nul.txt")));
    } else {
        EXPECT_EQ(written, 7);
        EXPECT_EQ(disk_text(out + "/Readme."), "x");
        EXPECT_EQ(disk_text(out + "/Notes/trail /x.txt"), "x");
    }
}

} // namespace
