// The archive set: client discovery, single archives, priorities, inspection and closing.
#include "archive/client_folders.h"
#include "archive/mpq_manager.h"
#include "main/skip_rule.h"
#include "mpq_fixture.h"
#include "support/file_faults.h"

#include <StormLib.h>

#include <cerrno>
#include <set>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace godot;
using namespace ironquay::testing;
using namespace ironquay::testing::mpq;
using godot::host::Message;

namespace {

// One candidate that open_client looks for, with the priority it is expected to be opened at.
struct ClientArchive {
    const char *relative; // beneath the data folder, locale "enUS"
    int priority;
};

// Rows stand in ascending priority, so reading the table backwards gives the order in which
// archives are consulted. All locale archives start at 10 and so outrank the general ones, which
// end at 7.
constexpr ClientArchive kClientArchives[] = {
    {"common.mpq", 1},
    {"common-2.mpq", 2},
    {"expansion.mpq", 3},
    {"lichking.mpq", 4},
    {"patch.mpq", 5},
    {"patch-2.mpq", 6},
    {"patch-3.mpq", 7},
    {"enUS/locale-enUS.mpq", 10},
    {"enUS/speech-enUS.mpq", 11},
    {"enUS/expansion-locale-enUS.mpq", 12},
    {"enUS/lichking-locale-enUS.mpq", 13},
    {"enUS/patch-enUS.mpq", 14},
    {"enUS/patch-enUS-2.mpq", 15},
    {"enUS/patch-enUS-3.mpq", 16},
};

// One entry of get_archive_info in plain types, so that whole lists can be compared in one
// expectation, order included.
struct ArchiveRow {
    std::string path;
    int64_t priority;
    int64_t file_count;
    bool operator==(const ArchiveRow &o) const {
        return path == o.path && priority == o.priority && file_count == o.file_count;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArchiveRow. Without it a failed comparison would print the rows as raw bytes.
void PrintTo(const ArchiveRow &row, std::ostream *os) {
    *os << "{" << row.path << ", " << row.priority << ", " << row.file_count << "}";
}

// get_archive_info as plain rows, checking each dictionary's keys and their order on the way.
std::vector<ArchiveRow> info_rows(const Ref<MPQManager> &manager) {
    std::vector<ArchiveRow> rows;
    const Array info = manager->get_archive_info();
    for (int64_t i = 0; i < info.size(); ++i) {
        const Dictionary entry = info[i];
        const Array keys = entry.keys();
        EXPECT_EQ(keys.size(), 3);
        // A failed EXPECT does not stop the function, so this guard keeps the indexing below
        // within the array when the number of keys is wrong.
        if (keys.size() == 3) {
            EXPECT_EQ(utf8(keys[0]), "path");
            EXPECT_EQ(utf8(keys[1]), "priority");
            EXPECT_EQ(utf8(keys[2]), "file_count");
        }
        rows.push_back({utf8(entry.get("path", Variant())), static_cast<int64_t>(entry.get("priority", Variant())),
                        static_cast<int64_t>(entry.get("file_count", Variant()))});
    }
    return rows;
}

// An archive with `files` small files; its file count then reads files + 1 for the (listfile).
void make_counted_archive(const std::string &path, int files) {
    // The file names differ only by their number, File0.txt, File1.txt and so on, so each adds an
    // entry of its own. Tests give archives different numbers of files to tell them apart by
    // count.
    std::vector<MpqFile> contents;
    for (int i = 0; i < files; ++i) contents.push_back(MpqFile::text("File" + std::to_string(i) + ".txt", "x"));
    make_archive(path, contents);
}

class MPQManagerSet : public ::testing::Test {
protected:
    // Messages are collected outside the manager, so those of an earlier test have to go before
    // this one compares the list.
    void SetUp() override { godot::host::clear_messages(); }
    ScratchDir dir;
    // Declared after dir and therefore destroyed before it, so the manager lets go of its archives
    // while the scratch folder is still there.
    Ref<MPQManager> manager = new_manager();
};

TEST_F(MPQManagerSet, OpenClientFindsEveryCandidateAndConsultsThemFromTheTableEnd) {
    // Each archive gets one file more than the one before, 1 to 14, so a row whose path and
    // contents were mixed up would show in its file count.
    int files = 1;
    // A fatal failure inside a helper returns from that helper alone; the wrapper makes it end the
    // test as well.
    for (const ClientArchive &archive : kClientArchives)
        ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / ("Data/" + std::string(archive.relative)), files++));

    EXPECT_EQ(manager->open_client(gstr(dir.str()), "enUS"), 14);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{printed("MPQManager: opened 14 archives from " + dir.str())}));
    EXPECT_EQ(manager->get_archive_count(), 14);

    // Built from the last table row to the first. Row i was written with i + 1 files and the
    // listfile adds one: for i = 13 that is patch-enUS-3.mpq at priority 16 with 15 files.
    std::vector<ArchiveRow> expected;
    for (int i = 13; i >= 0; --i)
        expected.push_back({dir.str() + "/Data/" + kClientArchives[i].relative, kClientArchives[i].priority,
                            i + 2});
    EXPECT_EQ(info_rows(manager), expected);
}

// Clients copied from a case-insensitive file system: each folder and archive missing under its exact
// name is found ignoring ASCII case; an exact name always wins, and among case variants the first in
// byte order does.
TEST_F(MPQManagerSet, OpenClientFindsFoldersAndArchivesNamedInAnotherCase) {
    // The table needs names that differ only in letter case to exist side by side, which not every
    // file system allows; the helper returns the reason, or null when the test can run.
    if (const char *why = letter_case_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    // In the second row Data and enUS exist exactly, so what lies in data and Data/ENUS is not
    // looked at, and expansion.mpq and locale-enUS.mpq stay unopened although their own names are
    // exact. Neither patch variant is exact: PATCH.MPQ wins over Patch.mpq because 'A' (0x41)
    // sorts before 'a' (0x61).
    const struct {
        const char *label;
        std::vector<std::string> archives; // beneath the client folder
        std::vector<std::pair<std::string, int>> consulted; // path beneath it and priority, consulted first first
    } cases[] = {
        {"every level in another case",
         {"data/Common.MPQ", "data/PATCH-2.mpq", "data/ENUS/Locale-enUS.MPQ", "data/ENUS/patch-ENUS-2.MPQ"},
         {{"data/ENUS/patch-ENUS-2.MPQ", 15}, {"data/ENUS/Locale-enUS.MPQ", 10}, {"data/PATCH-2.mpq", 6},
          {"data/Common.MPQ", 1}}},
        {"exact names first, then the first variant in byte order",
         {"Data/common.mpq", "Data/Common.MPQ", "Data/Patch.mpq", "Data/PATCH.MPQ", "Data/enUS/Speech-enUS.mpq",
          "data/expansion.mpq", "Data/ENUS/locale-enUS.mpq"},
         {{"Data/enUS/Speech-enUS.mpq", 11}, {"Data/PATCH.MPQ", 5}, {"Data/common.mpq", 1}}},
        {"near misses stay missing",
         {"Data/Common.MPQ.part", "Data/common-2 .mpq", "Data/enUS-old/locale-enUS.mpq", "Data/EXPANSION.MPQ"},
         {{"Data/EXPANSION.MPQ", 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each row keeps the variants of one row from being found by the next.
        // The manager can be shared because open_client drops the set it had.
        ScratchDir client;
        for (const std::string &archive : c.archives)
            ASSERT_NO_FATAL_FAILURE(make_counted_archive(client / archive, 1));
        EXPECT_EQ(manager->open_client(gstr(client.str()), "enUS"), static_cast<int32_t>(c.consulted.size()));
        EXPECT_EQ(godot::host::take_messages(),
                  (std::vector<Message>{printed("MPQManager: opened " + std::to_string(c.consulted.size()) +
                                                " archives from " + client.str())}));
        std::vector<ArchiveRow> expected;
        // The path is expected in the spelling found on disk, not the one looked for. Each archive
        // holds one file, so the count is 2 with the listfile.
        for (const auto &[path, priority] : c.consulted) expected.push_back({client.str() + "/" + path, priority, 2});
        EXPECT_EQ(info_rows(manager), expected);
    }
}

TEST(ClientFolderNames, TheFirstMatchInByteOrderIgnoringAsciiCaseOnly) {
    using ironquay::first_caseless_match;
    // Deliberately unsorted: three names match "patch.mpq", and the one expected stands last of
    // them, so taking the first match in list order would fail.
    const std::vector<std::string> names = {"patch.MPQ", "Patch.mpq", "PATCH.MPQ", "patch-2.mpq", "\xC3\x84pfel.mpq"};
    EXPECT_EQ(first_caseless_match(names, "patch.mpq"), "PATCH.MPQ");
    EXPECT_EQ(first_caseless_match(names, "PATCH-2.MPQ"), "patch-2.mpq");
    // Letters beyond ASCII are compared as they are: "\xC3\xA4" is not folded to "\xC3\x84".
    EXPECT_EQ(first_caseless_match(names, "\xC3\xA4pfel.mpq"), "");
    // The two bytes of the umlaut are the same on both sides here; only the ASCII letters after
    // them differ in case, and those are folded.
    EXPECT_EQ(first_caseless_match(names, "\xC3\x84PFEL.MPQ"), "\xC3\x84pfel.mpq");
    // The whole name has to match, not a beginning of it. An empty string is the answer when
    // nothing does, also for an empty list.
    EXPECT_EQ(first_caseless_match(names, "patch"), "");
    EXPECT_EQ(first_caseless_match({}, "patch.mpq"), "");
}

// One bad candidate must not end the search: each that fails gives a warning, and the return value
// and the closing message count only the two that opened.
TEST_F(MPQManagerSet, OpenClientWarnsForCandidatesThatDoNotOpenAndCountsTheRest) {
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "Data/common.mpq", 1));
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "Data/enUS/patch-enUS.mpq", 2));
    write_disk_text(dir / "Data/patch-2.mpq", "not an archive");
    fs::create_directories(dir / "Data/patch.mpq"); // a folder named like a candidate counts as present
    // A trailing separator doubles the one the data folder adds; the message names base_path as given.
    const std::string base = dir.str() + "/", data = dir.str() + "//Data/";
    // The list is compared in order. Candidates are tried from the lowest priority up, so the
    // warnings come as lichking.mpq (4), patch.mpq (5), patch-2.mpq (6), and the summary follows
    // them.
    std::vector<Message> expected;
#ifdef _WIN32
    // Windows refuses to open a folder as a file; making a symbolic link there takes a privilege.
    expected.push_back(warned("MPQManager: failed to open " + data + "patch.mpq (error " +
                              std::to_string(ERROR_ACCESS_DENIED) + ")"));
#else
    // A file system that cannot tell (here a symbolic link loop) hands the candidate on as well.
    fs::create_symlink("lichking.mpq", dir / "Data/lichking.mpq");
    // The link points at itself, so resolving it fails with ELOOP, and that system error number is
    // what the warning carries.
    expected.push_back(warned("MPQManager: failed to open " + data + "lichking.mpq (error " + std::to_string(ELOOP) + ")"));
    expected.push_back(warned("MPQManager: failed to open " + data + "patch.mpq (error " + std::to_string(EISDIR) + ")"));
#endif
    // This one is opened and read as a file, but no archive is found in its text, so the error is
    // the archive library's own and not one from the file system.
    expected.push_back(warned("MPQManager: failed to open " + data + "patch-2.mpq (error " +
                              std::to_string(ERROR_BAD_FORMAT) + ")"));
    expected.push_back(printed("MPQManager: opened 2 archives from " + base));

    EXPECT_EQ(manager->open_client(gstr(base), "enUS"), 2);
    EXPECT_EQ(godot::host::take_messages(), expected);
    EXPECT_EQ(info_rows(manager), (std::vector<ArchiveRow>{{data + "enUS/patch-enUS.mpq", 14, 3},
                                                           {data + "common.mpq", 1, 2}}));
}

TEST_F(MPQManagerSet, OpenClientWithAnEmptyLocaleStillFindsTheGeneralArchives) {
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "Data/expansion.mpq", 1));
    // Present on disk yet not expected in the result: without a locale there is no folder or
    // archive name that leads to it.
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "Data/enUS/locale-enUS.mpq", 1));

    EXPECT_EQ(manager->open_client(gstr(dir.str()), ""), 1);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{printed("MPQManager: opened 1 archives from " + dir.str())}));
    EXPECT_EQ(info_rows(manager), (std::vector<ArchiveRow>{{dir.str() + "/Data/expansion.mpq", 3, 2}}));
}

TEST_F(MPQManagerSet, OpenClientStartsFromAnEmptySetEachTime) {
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "first/Data/common.mpq", 1));
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "first/Data/patch.mpq", 1));
    // Three files make this archive's count 4, unlike the 2 of the others, so a leftover row could
    // not pass for it.
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "second/Data/patch-3.mpq", 3));
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "extra.mpq", 1));
    fs::create_directories(dir / "empty");

    EXPECT_EQ(manager->open_client(gstr(dir / "first"), "enUS"), 2);
    // At priority 100 this archive would head the list if opening the next client kept anything
    // that was added by hand.
    EXPECT_TRUE(manager->open_archive(gstr(dir / "extra.mpq"), 100));
    godot::host::clear_messages();

    EXPECT_EQ(manager->open_client(gstr(dir / "second"), "enUS"), 1);
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{printed("MPQManager: opened 1 archives from " + (dir / "second"))}));
    EXPECT_EQ(info_rows(manager), (std::vector<ArchiveRow>{{dir / "second/Data/patch-3.mpq", 7, 4}}));

    // A folder without archives empties the set too.
    EXPECT_EQ(manager->open_client(gstr(dir / "empty"), "enUS"), 0);
    // Finding nothing is reported as an error instead of the usual count. The earlier set is gone
    // all the same, which the checks below confirm.
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{errored("MPQManager: no archives found in " + (dir / "empty"))}));
    EXPECT_EQ(manager->get_archive_count(), 0);
    EXPECT_EQ(manager->get_archive_info().size(), 0);
}

TEST_F(MPQManagerSet, OpenArchiveInsertsBelowEqualPrioritiesAndKeepsDuplicates) {
    // Archives a to e get 1 to 5 files, so they report counts of 2 to 6 and each row below can be
    // traced to its archive.
    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / (std::string(1, char('a' + i)) + ".mpq"), i + 1));

    EXPECT_TRUE(manager->open_archive(gstr(dir / "a.mpq"), 5));
    EXPECT_TRUE(manager->open_archive(gstr(dir / "b.mpq"), 5));
    EXPECT_TRUE(manager->open_archive(gstr(dir / "c.mpq"), -3));
    EXPECT_TRUE(manager->open_archive(gstr(dir / "d.mpq"), 10));
    EXPECT_TRUE(manager->open_archive(gstr(dir / "e.mpq"), 5));
    // The same path as the first call, now at another priority. It becomes a second entry instead
    // of moving the first, and it lands after c.mpq, which was opened earlier at -3.
    EXPECT_TRUE(manager->open_archive(gstr(dir / "a.mpq"), -3));
    EXPECT_EQ(manager->get_archive_count(), 6);
    // Among equal priorities the archive opened first is consulted first.
    EXPECT_EQ(info_rows(manager), (std::vector<ArchiveRow>{{dir / "d.mpq", 10, 5},
                                                           {dir / "a.mpq", 5, 2},
                                                           {dir / "b.mpq", 5, 3},
                                                           {dir / "e.mpq", 5, 6},
                                                           {dir / "c.mpq", -3, 4},
                                                           {dir / "a.mpq", -3, 2}}));
    EXPECT_TRUE(godot::host::messages().empty());
}

// A failed open returns false and warns with the error number; the archive opened before keeps its
// place, priority and count.
TEST_F(MPQManagerSet, OpenArchiveFailureWarnsWithTheLibraryErrorAndLeavesTheSetAlone) {
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "a.mpq", 1));
    ASSERT_TRUE(manager->open_archive(gstr(dir / "a.mpq"), 1));

    const std::string missing = dir / "missing.mpq";
    EXPECT_FALSE(manager->open_archive(gstr(missing), 2));
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{
                  warned("MPQManager: failed to open " + missing + " (error " + std::to_string(ENOENT) + ")")}));
    EXPECT_EQ(info_rows(manager), (std::vector<ArchiveRow>{{dir / "a.mpq", 1, 2}}));
}

// The archive library closes descriptor 0 after an open of its own fails. With stdin closed, an archive
// opened next is given descriptor 0; a later open of a file that is not there, or that cannot be opened,
// must leave it to its reader.
TEST_F(MPQManagerSet, AFailedOpenLeavesAnArchiveOnDescriptorZeroReadable) {
#ifdef _WIN32
    IRONQUAY_SKIP_BECAUSE("the archive library opens files by handle on Windows: no descriptor 0 there to lose");
#else
    make_archive(dir / "a.mpq", {MpqFile::text("Inside.txt", "the archive's own bytes", true)});
    // A link to itself exists as a name but cannot be opened, which gives the second kind of
    // failure beside a file that is missing.
    fs::create_symlink("loop.mpq", dir / "loop.mpq");
    const int saved_stdin = ::dup(0); // -1 when it is closed already, as writing an archive closes it
    ::close(0);
    // POSIX hands out the lowest free descriptor, so with 0 just closed this open should receive
    // it. Results are only stored from here on and checked after stdin is back: an ASSERT that
    // returned early would leave the rest of the test run without it.
    const bool opened = manager->open_archive(gstr(dir / "a.mpq"), 1);
    struct stat on_zero {}, archive {};
    // Device and inode together identify a file, so equal pairs prove that descriptor 0 refers to
    // a.mpq and that the test really sets up the situation it is about.
    const bool zero_is_the_archive = ::fstat(0, &on_zero) == 0 && ::stat((dir / "a.mpq").c_str(), &archive) == 0 &&
                                     on_zero.st_ino == archive.st_ino && on_zero.st_dev == archive.st_dev;
    // The opens that fail go through a second manager, so the first one's set is not involved;
    // what the two share is the process's descriptors.
    Ref<MPQManager> other = new_manager();
    const bool missing_opened = other->open_archive(gstr(dir / "missing.mpq"), 1);
    const bool loop_opened = other->open_archive(gstr(dir / "loop.mpq"), 1);
    // Read after both failures on purpose: if either had closed descriptor 0, the archive could no
    // longer supply these bytes.
    const PackedByteArray read = manager->read_file(gstr("Inside.txt"));
    // Has to come before stdin is restored. Otherwise dup2 would close the archive's descriptor
    // beneath the manager, and the manager's own close would later take the restored stdin away.
    manager->close();
    if (saved_stdin >= 0) {
        ::dup2(saved_stdin, 0);
        ::close(saved_stdin);
    }

    ASSERT_TRUE(opened);
    ASSERT_TRUE(zero_is_the_archive) << "the archive was not given descriptor 0";
    EXPECT_FALSE(missing_opened);
    EXPECT_FALSE(loop_opened);
    EXPECT_EQ(text_of(read), "the archive's own bytes");
    EXPECT_EQ(godot::host::take_messages(),
              (std::vector<Message>{
                  warned("MPQManager: failed to open " + (dir / "missing.mpq") + " (error " + std::to_string(ENOENT) + ")"),
                  warned("MPQManager: failed to open " + (dir / "loop.mpq") + " (error " + std::to_string(ELOOP) + ")")}));
#endif
}

TEST_F(MPQManagerSet, NothingOpenGivesAnEmptyInfoAndCount) {
    EXPECT_EQ(manager->get_archive_count(), 0);
    EXPECT_EQ(manager->get_archive_info().size(), 0);
    // Closing an empty set is allowed and stays silent.
    manager->close();
    EXPECT_EQ(manager->get_archive_count(), 0);
    EXPECT_TRUE(godot::host::messages().empty());
}

TEST_F(MPQManagerSet, CloseAndDestructionReleaseEveryArchive) {
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "a.mpq", 1));
    ASSERT_NO_FATAL_FAILURE(make_counted_archive(dir / "b.mpq", 1));
    // A baseline: writing the archives has left no file open, so the counts that follow come from
    // the manager alone.
    ASSERT_EQ(files_held_open_beneath(dir.path()), 0u);

    ASSERT_TRUE(manager->open_archive(gstr(dir / "a.mpq"), 1));
    ASSERT_TRUE(manager->open_archive(gstr(dir / "b.mpq"), 2));
    ASSERT_EQ(files_held_open_beneath(dir.path()), 2u);
    manager->close();
    EXPECT_EQ(manager->get_archive_count(), 0);
    EXPECT_EQ(files_held_open_beneath(dir.path()), 0u);

    // Opening again after close shows that a closed manager can be used further, and sets up the
    // second way of releasing, by destruction.
    ASSERT_TRUE(manager->open_archive(gstr(dir / "a.mpq"), 1));
    ASSERT_TRUE(manager->open_archive(gstr(dir / "b.mpq"), 2));
    // This drops the only reference, which destroys the manager without a call to close; the files
    // have to be released by that alone.
    manager.unref();
    EXPECT_EQ(files_held_open_beneath(dir.path()), 0u);
}

// Goes through the registered binding instead of calling the C++ method, since a default argument
// given at registration applies only to calls made by name.
TEST(MPQManagerBinding, ListFilesCalledWithoutAnArgumentUsesEveryName) {
    // The class has to be registered before it can be created by its name below.
    ClassDB::register_class<MPQManager>();
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "a.mpq", {MpqFile::text("A.txt", "a")}));
    Ref<RefCounted> object = godot::host::instantiate("MPQManager");
    ASSERT_TRUE(object.is_valid());
    ASSERT_TRUE(godot::host::call_method(object.ptr(), "open_archive", {Variant(gstr(dir / "a.mpq")), Variant(1)}).ok);

    const godot::host::CallResult listed = godot::host::call_method(object.ptr(), "list_files", {});
    ASSERT_TRUE(listed.ok) << listed.error;
    const std::vector<std::string> names = names_of(listed.value);
    // Compared as a set because the order of the listing does not matter here. The listfile shows
    // up as well, since the default covers every name and not just those with an extension.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"A.txt", "(listfile)"}));
}

} // namespace
