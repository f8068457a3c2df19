// Finding a file beneath a folder whatever the ASCII letter case of its levels, as the terrain baker does
// for a texture missing under its exact spelling.
#include "common/folder_listing.h"

#include "main/skip_rule.h"
#include "support/engine_values.h"
#include "support/file_faults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ironquay {
namespace {

namespace fs = std::filesystem;

TEST(CaselessFinder, FindsEachLevelExactlyFirstThenInByteOrder) {
    if (const char *why = testing::letter_case_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    const struct {
        const char *label;
        std::vector<std::string> disk; // files beneath the root; a trailing '/' makes a folder
        const char *name;
        const char *found; // beneath the root; empty for none
    } cases[] = {
        {"the exact spelling", {"Tileset/Coast/Grass.blp"}, "Tileset\\Coast\\Grass.blp", "Tileset/Coast/Grass.blp"},
        {"every level in another case", {"TILESET/COAST/GRASS.BLP"}, "Tileset/Coast/grass.blp",
         "TILESET/COAST/GRASS.BLP"},
        {"an exact level before its variants", {"T/g.blp", "t/g.blp"}, "t\\G.BLP", "t/g.blp"},
        {"variants in byte order", {"Ab/g.blp", "ab/g.blp", "AB/g.blp"}, "aB\\g.blp", "AB/g.blp"},
        {"an exact file before its variants", {"f/G.blp", "f/g.blp", "f/g.BLP"}, "f\\g.blp", "f/g.blp"},
        // An extraction that kept the archives' spellings left one folder in pieces.
        {"the first spelling holding the file", {"WORLD/b.blp", "World/a.blp"}, "world\\a.blp", "World/a.blp"},
        {"a folder is no file", {"grass.blp/"}, "Grass.blp", ""},
        {"a file is no folder", {"tex", "TEX/g.blp"}, "tex\\g.blp", "TEX/g.blp"},
        {"other letters are not folded", {"\xC3\x84rger/g.blp"}, "\xC3\xA4rger\\g.blp", ""},
        {"empty and dot levels stay where they are", {"a/b.blp"}, "A\\\\.\\B.blp", "a/b.blp"},
        {"a name ending in a separator", {"a/b.blp"}, "A\\", ""},
        {"nothing of that name", {"a/b.blp"}, "a\\c.blp", ""},
        {"a missing folder", {"a/b.blp"}, "x\\b.blp", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        testing::ScratchDir root;
        for (const std::string &entry : c.disk) {
            const fs::path path = root.path() / fs::u8path(entry);
            if (entry.back() == '/') {
                fs::create_directories(path);
            } else {
                fs::create_directories(path.parent_path());
                std::ofstream(path) << "x";
            }
        }
        CaselessFinder finder(root.str());
        const std::string expected = *c.found ? root.str() + "/" + c.found : std::string();
        EXPECT_EQ(finder.find_file(c.name), expected);
        EXPECT_EQ(finder.find_file(c.name), expected); // from the listings it keeps
    }
}

TEST(CaselessFinder, AMissingRootFindsNothing) {
    testing::ScratchDir root;
    CaselessFinder finder(root.str() + "/absent");
    EXPECT_EQ(finder.find_file("a\\b.blp"), "");
}

} // namespace
} // namespace ironquay
