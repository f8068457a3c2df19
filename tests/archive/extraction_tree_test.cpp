// Extraction into one folder tree whatever the letter case the archives, or an earlier run, spelled it in.
#include "archive/mpq_manager.h"
#include "main/skip_rule.h"
#include "mpq_fixture.h"
#include "support/file_faults.h"

#include <algorithm>

using namespace godot;
using namespace ironquay::testing;
using namespace ironquay::testing::mpq;

namespace {

// Every regular file beneath folder as "relative/path=contents", sorted.
std::vector<std::string> tree_of(const std::string &folder) {
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(fs::u8path(folder))) {
        if (!entry.is_regular_file()) continue;
        files.push_back(fs::relative(entry.path(), fs::u8path(folder)).generic_u8string() + "=" +
                        disk_text(entry.path().u8string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

class ExtractionTreeTest : public ::testing::Test {
protected:
    void SetUp() override { godot::host::clear_messages(); }
    ScratchDir dir;
    Ref<MPQManager> manager = new_manager();
};

TEST_F(ExtractionTreeTest, AClientSpellingOneFolderThreeWaysExtractsIntoOne) {
    // The locale archive is consulted first, so its spelling is met first; the patch's and the base's follow.
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "client/Data/common.mpq",
                                         {MpqFile::text("World\\Maps\\Coast\\Coast.wdt", "wdt"),
                                          MpqFile::text("World\\Minimaps\\Coast\\map31_31.blp", "minimap")}));
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "client/Data/patch.mpq",
                                         {MpqFile::text("WORLD\\MAPS\\Coast\\Coast_31_31.adt", "tile a")}));
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "client/Data/enUS/locale-enUS.mpq",
                                         {MpqFile::text("world\\maps\\COAST\\Coast_31_32.adt", "tile b")}));
    ASSERT_EQ(manager->open_client(gstr(dir / "client"), "enUS"), 3);
    const std::vector<std::string> expected{
        "world/Minimaps/Coast/map31_31.blp=minimap",
        "world/maps/COAST/Coast.wdt=wdt",
        "world/maps/COAST/Coast_31_31.adt=tile a",
        "world/maps/COAST/Coast_31_32.adt=tile b",
    };
    const std::string out = dir / "out";
    EXPECT_EQ(manager->extract_files("world\\*", gstr(out)), 4);
    EXPECT_EQ(tree_of(out), expected);

    // The same archives give the same tree on every run.
    EXPECT_EQ(manager->extract_files("world\\*", gstr(out)), 4);
    EXPECT_EQ(tree_of(out), expected);
    const std::string again = dir / "again";
    EXPECT_EQ(manager->extract_files("world\\*", gstr(again)), 4);
    EXPECT_EQ(tree_of(again), expected);

    // A later run whose names meet only the patch's spelling still finds the folders the first run made.
    manager->close();
    ASSERT_TRUE(manager->open_archive(gstr(dir / "client/Data/patch.mpq"), 1));
    ASSERT_NO_FATAL_FAILURE(write_disk_text(out + "/world/maps/COAST/Coast_31_31.adt", "stale"));
    EXPECT_EQ(manager->extract_files("*.adt", gstr(out)), 1);
    EXPECT_EQ(tree_of(out), expected);
}

// What an earlier run, or another tool, left in the output folder decides the spelling; a case-sensitive
// file system is needed to hold the variants side by side.
TEST_F(ExtractionTreeTest, FoldersAndFilesAlreadyThereUnderAnotherCaseAreUsed) {
    if (const char *why = letter_case_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    const struct {
        const char *label;
        std::vector<std::string> before; // files beneath the output folder ("path=contents"); "path/" a folder
        std::string stored;
        std::vector<std::string> after;
    } cases[] = {
        {"a folder in another case", {"World/Old.txt=old"}, "WORLD\\New.txt",
         {"World/New.txt=new", "World/Old.txt=old"}},
        {"the first variant in byte order", {"World/", "WORLD/", "world/"}, "wORLD\\New.txt",
         {"WORLD/New.txt=new"}},
        {"the exact folder before its variants", {"WORLD/", "World/"}, "World\\New.txt", {"World/New.txt=new"}},
        {"every level", {"Tileset/Coast/Sand.blp=sand"}, "TILESET\\COAST\\Grass.blp",
         {"Tileset/Coast/Grass.blp=new", "Tileset/Coast/Sand.blp=sand"}},
        {"a file in another case is replaced, not joined", {"World/NEW.TXT=old"}, "world\\New.txt",
         {"World/NEW.TXT=new"}},
        {"a file is no folder", {"world=a file"}, "WORLD\\New.txt", {"WORLD/New.txt=new", "world=a file"}},
        {"a folder is no file", {"World/NEW.TXT/"}, "World\\New.txt", {"World/New.txt=new"}},
        {"other letters are not folded", {"\xC3\x84rger/"}, "\xC3\xA4rger\\New.txt", {"\xC3\xA4rger/New.txt=new"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir scratch;
        const std::string out = scratch / "out";
        fs::create_directories(fs::u8path(out));
        for (const std::string &entry : c.before) {
            const size_t equals = entry.find('=');
            if (equals == std::string::npos)
                fs::create_directories(fs::u8path(out + "/" + entry));
            else
                write_disk_text(out + "/" + entry.substr(0, equals), entry.substr(equals + 1));
        }
        ASSERT_NO_FATAL_FAILURE(make_archive(scratch / "one.mpq", {MpqFile::text(c.stored, "new")}));
        ASSERT_TRUE(manager->open_archive(gstr(scratch / "one.mpq"), 1));
        EXPECT_EQ(manager->extract_files("*.txt", gstr(out)) + manager->extract_files("*.blp", gstr(out)), 1);
        EXPECT_EQ(tree_of(out), c.after);
        manager->close();
    }
}

} // namespace
