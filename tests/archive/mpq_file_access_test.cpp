// Lookup, reading, listing and extraction over a base archive and a patch archive that overrides it.
#include "archive/mpq_manager.h"
#include "main/skip_rule.h"
#include "mpq_fixture.h"
#include "support/file_faults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

using namespace godot;
using namespace ironquay::testing;
using namespace ironquay::testing::mpq;
using godot::host::Message;

namespace {

// Builds real archives in a scratch folder, opens them through one manager and judges each
// operation by its return value, the files left on disk and the log messages it produced. The log
// is shared by the whole process, so the fixture empties it after opening, and the tests take or
// clear it between steps that compare it exactly. Tests that need other archives close the manager
// first, then build and open their own. The tile below is stored under the same spelling in both
// archives, so its contents tell which copy was used.
const std::string kTile = "World\\Maps\\Test\\Test_32_48.adt";

// Fills the string from a linear congruential generator with a fixed seed, so the same size gives
// the same bytes on each run. The unsigned 32-bit state wraps by definition.
std::string pattern_bytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char &b : bytes) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 18 of the state pick one of eight letters. The first state is 3554416254;
        // shifted right by 16 it is 54236, whose low three bits are 4, so the string starts with
        // 'E'.
        b = static_cast<char>("ABCDEFGH"[(state >> 16) & 7]);
    }
    return bytes;
}

// At 100000 bytes this is by far the largest file in the fixture, which lets the size-limit test
// make it fail while the small files still fit.
const std::string kStone = pattern_bytes(100000);

// Used where the order inside one archive does not matter. A set also hides duplicates, so callers
// that care about them check the count as well.
std::set<std::string> as_set(const std::vector<std::string> &names) { return {names.begin(), names.end()}; }

// GoogleTest constructs a new fixture for each test, so a test may close the manager or add
// archives without affecting the others. The larger priority number wins: the patch is opened at
// 5, the base at 1.
class MPQManagerFiles : public ::testing::Test {
protected:
    // The archive helper asserts inside its own function, and a fatal failure there returns from
    // the helper alone. The ASSERT_NO_FATAL_FAILURE wrapper is what stops the set-up as well.
    void SetUp() override {
        // Format-1 archives, as the client's own: StormLib finds "/" there only as "\".
        ASSERT_NO_FATAL_FAILURE(make_archive(dir / "base.mpq", {
                                                                   MpqFile::text(kTile, "base tile"),
                                                                   MpqFile::text("Textures\\Stone.blp", kStone, true),
                                                                   MpqFile::text("Empty.txt", ""),
                                                                   MpqFile::text("Shared\\Name.txt", "base name"),
                                                                   MpqFile::text("Base\\Only.txt", "base only"),
                                                               }));
        // The patch overlaps the base in two ways: the tile has an identical name, while
        // SHARED\NAME.TXT differs from the base's Shared\Name.txt in letter case. Lookup and
        // extraction treat that second pair as one file, listing as two.
        ASSERT_NO_FATAL_FAILURE(make_archive(dir / "patch.mpq", {
                                                                    MpqFile::text(kTile, "patch tile", true),
                                                                    MpqFile::text("SHARED\\NAME.TXT", "patch name"),
                                                                    MpqFile::text("Patch\\Only.txt", "patch only"),
                                                                }));
        ASSERT_TRUE(manager->open_archive(gstr(dir / "base.mpq"), 1));
        ASSERT_TRUE(manager->open_archive(gstr(dir / "patch.mpq"), 5));
        // Drops anything logged while opening, so a test can compare the log from its first call
        // on.
        godot::host::clear_messages();
    }

    // Declared before the manager, so it is destroyed after it: members go in reverse order, and
    // the manager reference is released while the folder object still exists.
    ScratchDir dir;
    Ref<MPQManager> manager = new_manager();
};

// Lookup ignores letter case and accepts either separator, even mixed within one name. A name the
// patch lacks falls through to the base, as Base/Only.txt and the stone texture show.
TEST_F(MPQManagerFiles, ReadsTheHighestPriorityCopyWhateverTheCaseOrSeparator) {
    const struct {
        const char *name;
        std::string contents;
    } cases[] = {
        {"World\\Maps\\Test\\Test_32_48.adt", "patch tile"},
        {"world/maps/test/test_32_48.adt", "patch tile"},
        {"WORLD\\maps/Test\\TEST_32_48.ADT", "patch tile"},
        {"shared/name.txt", "patch name"},
        {"Base/Only.txt", "base only"},
        {"textures/stone.blp", kStone},
    };
    for (const auto &c : cases) {
        // Names the failing table row in the output, since the expectations below are shared by
        // all rows.
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(manager->has_file(c.name));
        EXPECT_EQ(text_of(manager->read_file(c.name)), c.contents);
    }
    EXPECT_TRUE(godot::host::messages().empty());
}

TEST_F(MPQManagerFiles, ForwardSlashesStoredAsSuchAreFoundAsGiven) {
    // The stored name keeps its forward slashes, so turning each "/" of the request into "\" is
    // not enough to find it. The request also differs in letter case.
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "slash.mpq", {MpqFile::text("Interface/Icons/Slash.txt", "slash")}));
    ASSERT_TRUE(manager->open_archive(gstr(dir / "slash.mpq"), 9));
    EXPECT_EQ(text_of(manager->read_file("interface/icons/slash.txt")), "slash");
    EXPECT_TRUE(godot::host::messages().empty());
}

// A missing name is an ordinary answer for has_file, which logs nothing. Reading and extracting
// each log one error that repeats the name as the caller spelt it.
TEST_F(MPQManagerFiles, MissingFileIsAnErrorForReadAndExtractButNotForHasFile) {
    const std::string missing = "World/Maps/Test/Nope.adt";
    EXPECT_FALSE(manager->has_file(gstr(missing)));
    EXPECT_TRUE(godot::host::take_messages().empty());

    EXPECT_EQ(manager->read_file(gstr(missing)).size(), 0);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{errored("MPQManager: file not found: " + missing)}));

    EXPECT_FALSE(manager->extract_file(gstr(missing), gstr(dir / "out/deep/Nope.adt")));
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{errored("MPQManager: file not found: " + missing)}));
    // Neither "out" nor "out/deep" may appear, so the lookup has to fail before parent folders are
    // created.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// An empty array is also what a failed read returns, so for a zero-length file the silent log is
// what marks success.
TEST_F(MPQManagerFiles, ZeroLengthFileExistsReadsEmptyQuietlyAndExtractsEmpty) {
    EXPECT_TRUE(manager->has_file("empty.txt"));
    EXPECT_EQ(manager->read_file("empty.txt").size(), 0);
    EXPECT_TRUE(manager->extract_file("empty.txt", gstr(dir / "out/empty.txt")));
    // The helper returns "<missing>" for a file it cannot open, so an empty string here proves
    // that the file was created.
    EXPECT_EQ(disk_text(dir / "out/empty.txt"), "");
    EXPECT_TRUE(godot::host::messages().empty());
}

// With nothing open, a bulk extraction returns 0 without even its summary line and creates no
// output folder. With an archive open and no match, the summary is still printed.
TEST_F(MPQManagerFiles, NoArchiveOpenFindsNothing) {
    manager->close();
    EXPECT_FALSE(manager->has_file(gstr(kTile)));
    EXPECT_EQ(manager->list_files("*").size(), 0);
    EXPECT_EQ(manager->extract_files("*", gstr(dir / "out")), 0);
    EXPECT_TRUE(godot::host::take_messages().empty());
    EXPECT_EQ(manager->read_file(gstr(kTile)).size(), 0);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{errored("MPQManager: file not found: " + kTile)}));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(MPQManagerFiles, ListsStoredNamesOnceHighestPriorityArchiveFirst) {
    const std::vector<std::string> all = names_of(manager->list_files("*"));
    // The base holds five files and the patch three, plus a (listfile) in each: 6 + 4 = 10 names,
    // less the shared tile and the second (listfile), gives 8. This must be an ASSERT, because the
    // iterators below step four places into the vector.
    ASSERT_EQ(all.size(), 8u);
    // Both archives hold kTile and a (listfile); each is listed once. Names that differ in case are two.
    EXPECT_EQ(as_set({all.begin(), all.begin() + 4}),
              (std::set<std::string>{kTile, "SHARED\\NAME.TXT", "Patch\\Only.txt", "(listfile)"}));
    EXPECT_EQ(as_set({all.begin() + 4, all.end()}),
              (std::set<std::string>{"Textures\\Stone.blp", "Empty.txt", "Shared\\Name.txt", "Base\\Only.txt"}));

    // For listing, an empty filter means the same as "*", in the same order. Extraction differs:
    // there an empty filter matches nothing.
    EXPECT_EQ(names_of(manager->list_files("")), all);
    // The mask ignores letter case, its "/" matches a stored "\", and "*" runs across separators:
    // here it covers Test\Test_32_48.adt.
    EXPECT_EQ(names_of(manager->list_files("world/maps/*")), (std::vector<std::string>{kTile}));
    EXPECT_EQ(names_of(manager->list_files("EMPTY.TXT")), (std::vector<std::string>{"Empty.txt"}));
    EXPECT_EQ(names_of(manager->list_files("?mpty.tx?")), (std::vector<std::string>{"Empty.txt"}));
    // A mask has to cover the whole name, so "Empty" does not match Empty.txt.
    EXPECT_EQ(manager->list_files("Empty").size(), 0);
    EXPECT_TRUE(godot::host::messages().empty());
}

TEST_F(MPQManagerFiles, ExtractFileCreatesParentsAndReplacesAnExistingFile) {
    const std::string target = dir / "out/a/b/tile.adt";
    EXPECT_TRUE(manager->extract_file("world/maps/test/test_32_48.adt", gstr(target)));
    EXPECT_EQ(disk_text(target), "patch tile");

    // The old file is twice as long as the new one, so leftover bytes would show if it were
    // overwritten without being cut to length.
    write_disk_text(dir / "out/stone.blp", std::string(200000, 'z'));
    EXPECT_TRUE(manager->extract_file("Textures\\Stone.blp", gstr(dir / "out/stone.blp")));
    EXPECT_EQ(disk_text(dir / "out/stone.blp"), kStone);
    EXPECT_TRUE(godot::host::messages().empty());
}

// The target has no parent folder to create, and that must not count as a failure.
TEST_F(MPQManagerFiles, ExtractFileWithoutADirectoryPartWritesToTheWorkingDirectory) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const bool extracted = manager->extract_file("base/only.txt", "only.txt");
    // The working directory belongs to the whole process, so it is put back before any check runs.
    fs::current_path(previous);
    EXPECT_TRUE(extracted);
    EXPECT_EQ(disk_text(dir / "only.txt"), "base only");
}

// Seven files come from eight listed names, because the base's Shared\Name.txt gives way to the
// patch's SHARED\NAME.TXT. The summary ends after its arrow and space, as the folder text is
// empty.
TEST_F(MPQManagerFiles, ExtractFilesWithoutAnOutputFolderWritesTheTreeIntoTheWorkingDirectory) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const int32_t written = manager->extract_files("*", "");
    fs::current_path(previous);
    // Names without a folder, (listfile) among them, sit in the working directory itself.
    EXPECT_EQ(written, 7);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{printed("MPQManager: extracted 7 files \xE2\x86\x92 ")}));
    EXPECT_EQ(disk_text(dir / "World/Maps/Test/Test_32_48.adt"), "patch tile");
    EXPECT_TRUE(fs::is_regular_file(dir / "(listfile)"));
}

TEST_F(MPQManagerFiles, ExtractFileToAPathThatCannotBeAFileSaysWhy) {
    write_disk_text(dir / "blocker", "a file where a folder should be");
    // The inner folder makes the blocking folder non-empty, so the later check can tell that it
    // was not cleared away to make room for the file.
    fs::create_directories(dir / "folder/inside");
    const struct {
        std::string output_path;
        int error;
    } cases[] = {
        {dir / "blocker/tile.adt", ENOTDIR}, // its folder cannot be created
        {dir / "folder", EISDIR},            // a folder lies where the file should go
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output_path);
        EXPECT_FALSE(manager->extract_file(gstr(kTile), gstr(c.output_path)));
        // The message carries the system's own reason for the expected error code, so the two rows
        // must produce different texts.
        EXPECT_EQ(godot::host::take_messages(),
                  (std::vector<Message>{errored("MPQManager: failed to extract " + kTile + ": " +
                                                system_reason(c.error))}));
    }
    EXPECT_EQ(disk_text(dir / "blocker"), "a file where a folder should be");
    EXPECT_TRUE(fs::is_directory(dir / "folder/inside"));
    // The exact list also rules out a temporary or partly written file left beside the targets.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"base.mpq", "blocker", "folder", "patch.mpq"}));
}

// A failed write must not touch the copy already in place, so the new bytes cannot go straight
// into the target file.
TEST_F(MPQManagerFiles, ExtractionThatRunsOutOfRoomLeavesTheEarlierFileByteForByte) {
    if (const char *why = full_disk_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    const std::string target = dir / "out/stone.blp";
    // This first extraction, made without a limit, puts the complete earlier file in place.
    ASSERT_TRUE(manager->extract_file("Textures\\Stone.blp", gstr(target)));
    godot::host::clear_messages();
    {
        // The limit is 50000 bytes, half of the texture, so writing starts and then fails with
        // EFBIG. The braces end the limit object's lifetime before the checks below.
        FileSizeLimit full_disk(kStone.size() / 2);
        EXPECT_FALSE(manager->extract_file("Textures\\Stone.blp", gstr(target)));
    }
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{errored("MPQManager: failed to extract Textures\\Stone.blp: " +
                                            system_reason(EFBIG))}));
    EXPECT_EQ(disk_text(target), kStone);
    // The target is the sole entry, so the unfinished copy has been removed.
    EXPECT_EQ(folder_entries(dir / "out"), std::vector<std::string>{"stone.blp"});

    // The same in a bulk extraction: the file that does not fit fails, saying why; the others are written.
    const std::string out = dir / "all";
    {
        FileSizeLimit full_disk(kStone.size() / 2);
        // Seven files would be written without the limit; the texture is the one larger than 50000
        // bytes, which leaves six. A bulk extraction reports the failure as a warning, where the
        // single one logs an error.
        EXPECT_EQ(manager->extract_files("*", gstr(out)), 6);
    }
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{warned("MPQManager: failed to extract Textures\\Stone.blp: " + system_reason(EFBIG)),
                                    printed("MPQManager: extracted 6 files \xE2\x86\x92 " + out)}));
    EXPECT_TRUE(folder_entries(out + "/Textures").empty());
    EXPECT_EQ(disk_text(out + "/Base/Only.txt"), "base only");
}

// The folder loses its write permission, but the file in it keeps its own. Extraction still fails
// with EACCES, since replacing the file takes a new entry in that folder.
TEST_F(MPQManagerFiles, ExtractionIntoAFolderWithoutWritePermissionSaysSo) {
    if (const char *why = unwritable_folder_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    const std::string out = dir / "locked";
    write_disk_text(out + "/Base/Only.txt", "earlier");
    ::chmod((out + "/Base").c_str(), 0555);
    // Both results are stored and the permission is restored before anything is checked, because
    // entries cannot be deleted from a folder that lacks write permission.
    const int32_t written = manager->extract_files("base/*", gstr(out));
    const bool single = manager->extract_file("base/only.txt", gstr(out + "/Base/Only.txt"));
    ::chmod((out + "/Base").c_str(), 0755);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(single);
    const std::string why = "MPQManager: failed to extract Base\\Only.txt: " + system_reason(EACCES);
    // The bulk warning shows the name as stored in the archive, Base\Only.txt; the single error
    // shows the name the caller passed, base/only.txt.
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{warned(why), printed("MPQManager: extracted 0 files \xE2\x86\x92 " + out),
                                    errored("MPQManager: failed to extract base/only.txt: " + system_reason(EACCES))}));
    EXPECT_EQ(disk_text(out + "/Base/Only.txt"), "earlier");
    EXPECT_EQ(folder_entries(out + "/Base"), std::vector<std::string>{"Only.txt"});
}

TEST_F(MPQManagerFiles, ExtractFilesRebuildsTheTreeFromTheWinningCopies) {
    // The trailing slash is deliberate input: no second separator may be needed when names are
    // appended, and the summary repeats the folder exactly as given.
    const std::string out = dir / "out/";
    EXPECT_EQ(manager->extract_files("*", gstr(out)), 7);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{printed("MPQManager: extracted 7 files \xE2\x86\x92 " + out)}));
    EXPECT_EQ(disk_text(out + "World/Maps/Test/Test_32_48.adt"), "patch tile");
    EXPECT_EQ(disk_text(out + "SHARED/NAME.TXT"), "patch name");
    EXPECT_EQ(disk_text(out + "Textures/Stone.blp"), kStone);
    EXPECT_EQ(disk_text(out + "Empty.txt"), "");
    EXPECT_EQ(disk_text(out + "Patch/Only.txt"), "patch only");
    // Not the base's copy of SHARED\NAME.TXT, which the patch replaces (listed, since a file system may ignore
    // letter case).
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"(listfile)", "Base", "Empty.txt", "Patch", "SHARED", "Textures", "World"}));
}

// Names that differ in letter case or separator count as one file on extraction, and the copy from
// the highest-priority archive supplies the bytes.
TEST_F(MPQManagerFiles, ExtractFilesWritesANameOnceWhateverItsLetterCaseOrSeparators) {
    // Removes the fixture's archives from the search, so the counts below come from the two
    // archives built here.
    manager->close();
    // The patch stores the base's names in other letter cases and with forward slashes, as patches do.
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "old.mpq", {
                                                              MpqFile::text("Data\\Foo.txt", "base"),
                                                              MpqFile::text("Data\\Sub\\Bar.txt", "base bar"),
                                                              MpqFile::text("Data\\Kept.txt", "kept"),
                                                          }));
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "new.mpq", {
                                                              MpqFile::text("DATA\\FOO.TXT", "patched!"),
                                                              MpqFile::text("data/sub/BAR.txt", "patched bar"),
                                                          }));
    ASSERT_TRUE(manager->open_archive(gstr(dir / "old.mpq"), 1));
    ASSERT_TRUE(manager->open_archive(gstr(dir / "new.mpq"), 2));
    // Listing keeps every stored form.
    EXPECT_EQ(as_set(names_of(manager->list_files("*.txt"))),
              (std::set<std::string>{"DATA\\FOO.TXT", "data/sub/BAR.txt", "Data\\Foo.txt", "Data\\Sub\\Bar.txt",
                                     "Data\\Kept.txt"}));

    const std::string out = dir / "out";
    // The five listed forms fold into three files: Foo and Bar each exist in both archives, Kept
    // in the old one alone.
    EXPECT_EQ(manager->extract_files("*.txt", gstr(out)), 3);
    // Three files and no others, in one folder spelled as the patch's search first met it (its table's order,
    // the same on every run), whether the file system tells DATA from Data or not.
    std::vector<std::string> written;
    for (const auto &entry : fs::recursive_directory_iterator(fs::u8path(out))) {
        if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), fs::u8path(out)).generic_u8string());
    }
    // Directory iteration has no defined order, so the paths are sorted before the comparison.
    std::sort(written.begin(), written.end());
    // The folder takes the spelling "data" from data/sub/BAR.txt. FOO.TXT, stored under DATA, and
    // Kept.txt, stored under Data in the other archive, both join it, while each file keeps its
    // own spelling.
    EXPECT_EQ(written, (std::vector<std::string>{"data/FOO.TXT", "data/Kept.txt", "data/sub/BAR.txt"}));
    EXPECT_EQ(disk_text(out + "/data/FOO.TXT"), "patched!");
    EXPECT_EQ(disk_text(out + "/data/sub/BAR.txt"), "patched bar");
    EXPECT_EQ(disk_text(out + "/data/Kept.txt"), "kept");
}

TEST_F(MPQManagerFiles, ExtractFilesMatchesMasksWithEitherSeparator) {
    const std::string out = dir / "maps";
    // The tile is in both archives but counts once, and the patch's copy is the one written.
    EXPECT_EQ(manager->extract_files("world/maps/*.adt", gstr(out)), 1);
    EXPECT_EQ(disk_text(out + "/World/Maps/Test/Test_32_48.adt"), "patch tile");
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{printed("MPQManager: extracted 1 files \xE2\x86\x92 " + out)}));

    // A trailing backslash counts as a separator too (on this host it is part of the folder's name).
    const std::string backslashed = dir / "win\\";
    EXPECT_EQ(manager->extract_files("*.ADT", gstr(backslashed)), 1);
    // No slash is inserted after the backslash, so the path continues directly with World, and on
    // this host the first folder is called "win\World".
    EXPECT_EQ(disk_text(backslashed + "World/Maps/Test/Test_32_48.adt"), "patch tile");
    godot::host::clear_messages();

    // An empty filter matches nothing, yet the summary is printed.
    EXPECT_EQ(manager->extract_files("", gstr(out)), 0);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{printed("MPQManager: extracted 0 files \xE2\x86\x92 " + out)}));
}

TEST_F(MPQManagerFiles, ExtractFilesWarnsForAFileThatFailsAndGoesOn) {
    const std::string out = dir / "out";
    // A plain file takes the place of the Textures folder, so the one file below it fails with
    // ENOTDIR and the other six are still written.
    write_disk_text(out + "/Textures", "a file where a folder should be");
    EXPECT_EQ(manager->extract_files("*", gstr(out)), 6);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{warned("MPQManager: failed to extract Textures\\Stone.blp: " + system_reason(ENOTDIR)),
                                    printed("MPQManager: extracted 6 files \xE2\x86\x92 " + out)}));
    EXPECT_EQ(disk_text(out + "/Base/Only.txt"), "base only");

    // A folder where a file should go fails only when the files are put in place, with the same warning.
    const std::string blocked = dir / "blocked";
    // Here the parent folder is usable and the target name itself is taken by a non-empty folder,
    // which gives EISDIR instead.
    fs::create_directories(fs::u8path(blocked + "/Base/Only.txt/inside"));
    EXPECT_EQ(manager->extract_files("*", gstr(blocked)), 6);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{warned("MPQManager: failed to extract Base\\Only.txt: " + system_reason(EISDIR)),
                                    printed("MPQManager: extracted 6 files \xE2\x86\x92 " + blocked)}));
    EXPECT_TRUE(fs::is_directory(fs::u8path(blocked + "/Base/Only.txt/inside")));
    // The blocked file leaves no temporary entry behind in the folder.
    EXPECT_EQ(folder_entries(blocked + "/Base"), std::vector<std::string>{"Only.txt"});
    EXPECT_EQ(disk_text(blocked + "/Textures/Stone.blp"), kStone);

    // An output folder that is a file: every file fails, and the file stays.
    const std::string file = dir / "a-file";
    write_disk_text(file, "not a folder");
    // The mask matches a single stored name, Base\Only.txt, hence one warning and a count of 0.
    EXPECT_EQ(manager->extract_files("base/*", gstr(file)), 0);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{warned("MPQManager: failed to extract Base\\Only.txt: " + system_reason(ENOTDIR)),
                                    printed("MPQManager: extracted 0 files \xE2\x86\x92 " + file)}));
    EXPECT_EQ(disk_text(file), "not a folder");
}

// A name that would lead outside the output folder is refused with a warning, and the rest of the
// extraction continues. The refused forms are parent steps, a leading separator of either kind and
// a drive prefix.
TEST_F(MPQManagerFiles, ExtractFilesNeverWritesOutsideTheOutputFolder) {
    manager->close();
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "hostile.mpq", {
                                                                  MpqFile::text("..\\escaped.txt", "x"),
                                                                  MpqFile::text("Deep\\..\\..\\up.txt", "x"),
                                                                  MpqFile::text("\\rooted.txt", "x"),
                                                                  MpqFile::text("/slashed.txt", "x"),
                                                                  MpqFile::text("C:\\drive.txt", "x"),
                                                                  MpqFile::text("..Dots\\a..b.txt", "kept"),
                                                                  MpqFile::text("Fine\\file.txt", "kept"),
                                                              }));
    ASSERT_TRUE(manager->open_archive(gstr(dir / "hostile.mpq"), 1));
    // The output folder lies two levels down, so a name that climbs one level, such as
    // ..\escaped.txt, would land in "sandbox", still within the scratch folder, where the test can
    // look for it.
    const std::string out = dir / "sandbox/out";

    // Eight names are stored, counting the (listfile), and five are refused. ..Dots\a..b.txt is
    // kept: its dots are part of longer names, not a level that is exactly "..".
    EXPECT_EQ(manager->extract_files("*", gstr(out)), 3); // the two kept files and the (listfile)
    std::vector<Message> messages = godot::host::take_messages();
    // Five warnings and the closing summary. The ASSERT also guards the back() and pop_back()
    // calls below, which need a non-empty vector.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages.back(), printed("MPQManager: extracted 3 files \xE2\x86\x92 " + out));
    messages.pop_back();
    // The order of the warnings is left open. Five messages that match five different texts also
    // show that each refused name was reported once.
    std::set<std::string> warnings;
    for (const Message &m : messages) {
        EXPECT_EQ(m.channel, "warning");
        warnings.insert(m.text);
    }
    const std::string prefix = "MPQManager: failed to extract ", why = ": the name leads outside the output folder";
    EXPECT_EQ(warnings, (std::set<std::string>{prefix + "..\\escaped.txt" + why, prefix + "Deep\\..\\..\\up.txt" + why,
                                               prefix + "\\rooted.txt" + why, prefix + "/slashed.txt" + why,
                                               prefix + "C:\\drive.txt" + why}));
    EXPECT_EQ(disk_text(out + "/..Dots/a..b.txt"), "kept");
    EXPECT_EQ(disk_text(out + "/Fine/file.txt"), "kept");
    EXPECT_FALSE(fs::exists(dir / "sandbox/escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "up.txt"));
    EXPECT_FALSE(fs::exists("/rooted.txt"));
    EXPECT_FALSE(fs::exists("/slashed.txt"));
}

TEST_F(MPQManagerFiles, FileThatClaimsMoreBytesThanItHoldsIsAReadError) {
    manager->close();
    const std::string path = dir / "broken.mpq";
    ASSERT_NO_FATAL_FAILURE(make_archive(path, {MpqFile::text("Broken.bin", pattern_bytes(12345), true)}));
    // The recorded size becomes 1048576 bytes, while the stored data still unpacks to 12345.
    ASSERT_TRUE(set_recorded_file_size(path, 12345, 1u << 20));
    ASSERT_TRUE(manager->open_archive(gstr(path), 1));

    // Looking a file up does not read its contents, so it is found even though reading it fails.
    EXPECT_TRUE(manager->has_file("broken.bin"));
    // The bytes that could be read are not handed out: the caller gets an empty array and an
    // error.
    EXPECT_EQ(manager->read_file("broken.bin").size(), 0);
    EXPECT_EQ(godot::host::take_messages(), (std::vector<Message>{errored("MPQManager: read error on broken.bin")}));

    EXPECT_FALSE(manager->extract_file("broken.bin", gstr(dir / "broken.bin")));
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{errored("MPQManager: failed to extract broken.bin: its stored bytes cannot hold its size")}));
    // The failed extraction leaves nothing at the target, not even the part that could be
    // unpacked.
    EXPECT_FALSE(fs::exists(dir / "broken.bin"));
}

} // namespace
