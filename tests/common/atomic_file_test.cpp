// Files written whole or not at all: a failure at any step leaves the destination as it was, removes the
// temporary, and says why in the system's words.
#include "common/atomic_file.h"

#include "main/skip_rule.h"
#include "support/engine_values.h"
#include "support/file_faults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace ironquay {
namespace {

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::ScratchDir;
using testing::system_reason;

// A file that cannot be opened reads as "<missing>", so an absent file is never confused with an
// empty one, which reads as "".
std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The length goes in explicitly, so an empty text is a real write of zero bytes and not a special
// case.
bool write_text(const std::string &path, const std::string &text, std::string &reason) {
    return write_file_atomically(path, text.data(), text.size(), reason);
}

// No test writes this text as its new contents, so a destination that still holds it was not
// replaced.
const std::string kGood = "the good file from before";

// A file where a folder of the path should be: POSIX names that; Windows finds no such folder.
#ifdef _WIN32
constexpr int kFileForAFolder = ENOENT;
#else
constexpr int kFileForAFolder = ENOTDIR;
#endif

TEST(AtomicFile, WritesANewFileAndReplacesAnOldOneLeavingNothingElse) {
    ScratchDir dir;
    std::string reason;
    ASSERT_TRUE(write_text(dir / "out.bin", "first", reason)) << reason;
    EXPECT_EQ(contents(dir / "out.bin"), "first");
    // Nothing may remain of "first": the empty write has to end in an empty file, neither the old
    // text nor "<missing>".
    ASSERT_TRUE(write_text(dir / "out.bin", "", reason)) << reason;
    EXPECT_EQ(contents(dir / "out.bin"), "");
    const std::string big(3u << 20, 'x'); // more than one write call may take
    ASSERT_TRUE(write_text(dir / "out.bin", big, reason)) << reason;
    EXPECT_EQ(contents(dir / "out.bin"), big);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFile, AFailedWriteLeavesThePreviousFileAndNoTemporary) {
    if (const char *why = testing::full_disk_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    ScratchDir dir;
    // The unnamed stream closes at the end of this statement, so the 25 bytes are on disk before
    // the writer runs.
    std::ofstream(dir / "out.bin", std::ios::binary) << kGood;
    std::string reason;
    {
        // The limit object lives only for this block, so it is gone before the checks below. The
        // old file fits under 4096 bytes and the 100000 new ones do not.
        testing::FileSizeLimit full_disk(4096);
        EXPECT_FALSE(write_text(dir / "out.bin", std::string(100000, 'x'), reason));
    }
    // Passing a file size limit gives EFBIG, where a disk that is really full would give ENOSPC.
    EXPECT_EQ(reason, system_reason(EFBIG));
    EXPECT_EQ(contents(dir / "out.bin"), kGood);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFile, DestinationsThatCannotBeWrittenSayWhy) {
    ScratchDir dir;
    // The inner folder makes the destination non-empty, so the check after the loop would notice
    // if it had been removed or replaced.
    fs::create_directories(dir.path() / "folder/inside");
    std::ofstream(dir / "plain", std::ios::binary) << kGood;
    const struct {
        const char *path;
        int error;
    } cases[] = {
        {"folder", EISDIR},        // a folder where the file should go, left as it was
        {"missing/out.bin", ENOENT}, // its folder does not exist
        {"plain/out.bin", kFileForAFolder}, // a file where its folder should be
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Declared anew for each case, so a reason left by the case before cannot satisfy the
        // comparison.
        std::string reason;
        EXPECT_FALSE(write_text(dir / c.path, "new", reason));
        EXPECT_EQ(reason, system_reason(c.error));
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder/inside"));
    EXPECT_EQ(contents(dir / "plain"), kGood);
    // The exact list also shows that a failed write does not create the missing folder.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"folder", "plain"}));
}

TEST(AtomicFile, AFolderWithoutWritePermissionSaysSo) {
    if (const char *why = testing::unwritable_folder_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    ScratchDir dir;
    fs::create_directories(dir.path() / "locked");
    // This file has to exist before the chmod, since mode 0555 lets the folder be read and entered
    // but not gain entries.
    std::ofstream(dir / "locked/out.bin", std::ios::binary) << kGood;
    ::chmod((dir / "locked").c_str(), 0555);
    std::string reason;
    // An EXPECT, not an ASSERT: returning here would skip the second chmod and leave a folder
    // whose file cannot be deleted.
    EXPECT_FALSE(write_text(dir / "locked/out.bin", "new", reason));
    ::chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(reason, system_reason(EACCES));
    EXPECT_EQ(contents(dir / "locked/out.bin"), kGood);
    EXPECT_EQ(folder_entries(dir.path() / "locked"), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFile, AWriterThatNamesItsOwnFileReplacesTheDestinationOnlyWhenItSucceeds) {
    ScratchDir dir;
    std::ofstream(dir / "out.bin", std::ios::binary) << kGood;
    // The returned callback captures by value, because the references this lambda takes may be
    // gone by the time the callback runs.
    const auto writes = [](const std::string &text, bool succeeds) -> ProduceAt {
        return [text, succeeds](const std::string &temporary, std::string &why) {
            // The callback receives only a name; creating the file there is its own job.
            EXPECT_FALSE(fs::exists(temporary));
            // Written even when the callback is about to report failure, so that the failing case
            // has a half-made temporary to clear away.
            std::ofstream(temporary, std::ios::binary) << text;
            if (!succeeds) why = "the writer gave up";
            return succeeds;
        };
    };
    std::string reason;
    EXPECT_FALSE(write_file_atomically(dir / "out.bin", writes("half", false), reason));
    EXPECT_EQ(reason, "the writer gave up");
    EXPECT_EQ(contents(dir / "out.bin"), kGood);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.bin"});

    ASSERT_TRUE(write_file_atomically(dir / "out.bin", writes("whole", true), reason)) << reason;
    EXPECT_EQ(contents(dir / "out.bin"), "whole");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.bin"});
}

// A batch: each file waits whole in its temporary until finish() puts them all in place; one that cannot be
// put in place is named by its index, with the reason, and leaves its destination as it was.
TEST(WriteBatch, PutsItsFilesInPlaceWhenItFinishesAndNamesThoseItCannot) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "sub/in_the_way/inside");
    std::ofstream(dir / "a.bin", std::ios::binary) << kGood;
    WriteBatch batch;
    // The folder sits at index 1, between files that can be placed, so the test shows that one
    // failure does not stop those after it.
    const std::vector<std::string> paths = {dir / "a.bin", dir / "sub/in_the_way", dir / "sub/b.bin", dir / "c.bin"};
    for (const std::string &path : paths) {
        // Each AtomicFile is destroyed before finish() runs, so a committed temporary has to
        // outlive the object that wrote it.
        AtomicFile file(path, &batch);
        // Each file holds its own path, which lets the later check catch contents put in the wrong
        // place. Commit succeeds even for the folder: that clash appears only in finish().
        ASSERT_TRUE(file.write(path.data(), path.size()) && file.commit()) << file.reason();
    }
    EXPECT_EQ(batch.size(), paths.size());
    EXPECT_EQ(contents(dir / "a.bin"), kGood);
    EXPECT_EQ(contents(dir / "c.bin"), "<missing>");

    const std::vector<WriteBatch::Failure> failures = batch.finish();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].index, 1u);
    EXPECT_EQ(failures[0].reason, system_reason(EISDIR));
    // The failed entry is dropped too, so a second finish() does not try it again.
    EXPECT_EQ(batch.size(), 0u);
    for (size_t k : {0, 2, 3}) EXPECT_EQ(contents(paths[k]), paths[k]);
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub/in_the_way/inside"));
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a.bin", "c.bin", "sub"}));
    EXPECT_EQ(folder_entries(dir.path() / "sub"), (std::vector<std::string>{"b.bin", "in_the_way"}));
    EXPECT_TRUE(batch.finish().empty()); // nothing left to do
}

TEST(WriteBatch, ABatchNeverFinishedLeavesEveryDestinationAsItWas) {
    ScratchDir dir;
    std::ofstream(dir / "a.bin", std::ios::binary) << kGood;
    {
        // The batch is destroyed at the end of this block without finish(), after both files have
        // been committed to it.
        WriteBatch batch;
        for (const char *name : {"a.bin", "b.bin"}) {
            AtomicFile file(dir / name, &batch);
            ASSERT_TRUE(file.write("new", 3) && file.commit()) << file.reason();
        }
    }
    EXPECT_EQ(contents(dir / "a.bin"), kGood);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"a.bin"});
}

TEST(MakeParentFolders, CreatesEveryMissingLevelOrSaysWhyNot) {
    ScratchDir dir;
    std::string reason;
    EXPECT_TRUE(make_parent_folders(dir / "a/b/c/file.bin", reason)) << reason;
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
    // A bare file name has no parent to create, and that counts as success.
    EXPECT_TRUE(make_parent_folders("file-in-the-working-directory.bin", reason));
    std::ofstream(dir / "a/blocker", std::ios::binary) << kGood;
    // The level "blocker" exists but is a file, so "d" cannot be made beneath it.
    EXPECT_FALSE(make_parent_folders(dir / "a/blocker/d/file.bin", reason));
    EXPECT_EQ(reason, system_reason(ENOTDIR));
    EXPECT_EQ(contents(dir / "a/blocker"), kGood);
}

} // namespace
} // namespace ironquay
