// The temporaries a killed writer left are cleared by the next write that succeeds in their folder, and only
// those whose writer is surely gone: nothing else in the folder, and no temporary another writer still fills.
#include "common/atomic_file.h"
#include "common/leftover_temporaries.h"
#include "common/platform_sync.h"

#include "main/skip_rule.h"
#include "support/engine_values.h"
#include "support/file_faults.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <chrono>
#include <fstream>
#include <set>

namespace ironquay {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using testing::folder_entries;
using testing::kGoneProcessId;
using testing::leave_temporary;
using testing::ScratchDir;

bool write_text(const std::string &path, const std::string &text) {
    std::string reason;
    const bool written = write_file_atomically(path, text.data(), text.size(), reason);
    EXPECT_TRUE(written) << path << ": " << reason;
    return written;
}

void touch(const fs::path &path, hours age) {
    std::ofstream(path, std::ios::binary) << "not the writer's";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

std::set<std::string> as_set(const std::vector<std::string> &names) { return {names.begin(), names.end()}; }

TEST(LeftoverTemporaries, AWriteTakesOnlyTheTemporariesWhoseWriterIsSurelyGone) {
    ScratchDir dir;
    const uint32_t tag = process_space_tag();
    const hours fresh(0), old = kAbandonedAfter + hours(1);
    std::set<std::string> kept{"out.bin"};
    // This machine's process ids, and one no process has: a killed run of this machine.
    leave_temporary(dir.path(), tag, kGoneProcessId, fresh);
    // This process's own: another of its writers may be filling it.
    kept.insert(leave_temporary(dir.path(), tag, current_process_id(), fresh));
    // Another machine's or container's: its id says nothing here, until it is a day old.
    kept.insert(leave_temporary(dir.path(), tag ^ 1u, kGoneProcessId, fresh));
    leave_temporary(dir.path(), tag ^ 1u, kGoneProcessId - 2, old);
    // Earlier versions' names, without a tag: by age alone.
    touch(dir.path() / ".iq-7ffffff1-0-0.tmp", fresh);
    kept.insert(".iq-7ffffff1-0-0.tmp");
    touch(dir.path() / ".iq-7ffffff0-1-0.tmp", old);
    // Not the writer's names, however old.
    for (const char *name : {".iq-notes.tmp", "iq-0-7ffffff1-0-0.tmp", ".iq-0-7ffffff1-0-0.tmp.part",
                             ".iq-ABCDEF01-7ffffff1-0-0.tmp", ".iq--7ffffff1-0-0.tmp", ".iq-1-2-3-4-5.tmp",
                             ".iq-0abcdef01-7ffffff1-0-0.tmp"}) {
        touch(dir.path() / name, old);
        kept.insert(name);
    }
    // A folder under a dead writer's name, and a dead writer's leftover in a folder below: neither is this
    // folder's file.
    char folder_name[64];
    std::snprintf(folder_name, sizeof(folder_name), ".iq-%08lx-7ffffff3-0-0.tmp", static_cast<unsigned long>(tag));
    fs::create_directories(dir.path() / folder_name);
    kept.insert(folder_name);
    fs::create_directories(dir.path() / "below");
    kept.insert("below");
    const std::string below = leave_temporary(dir.path() / "below", tag, kGoneProcessId, old);

    ASSERT_TRUE(write_text(dir / "out.bin", "new"));
    EXPECT_EQ(as_set(folder_entries(dir.path())), kept);
    EXPECT_EQ(folder_entries(dir.path() / "below"), std::vector<std::string>{below});
}

TEST(LeftoverTemporaries, ALinkUnderAWritersNameStaysAndSoDoesWhatItLeadsTo) {
#ifdef _WIN32
    IRONQUAY_SKIP_BECAUSE("making a link on Windows needs a privilege the tests do not have");
#else
    ScratchDir dir;
    fs::create_directories(dir.path() / "target");
    std::ofstream(dir.path() / "target/precious", std::ios::binary) << "keep me";
    const std::string name = leave_temporary(dir.path(), process_space_tag(), kGoneProcessId);
    fs::remove(dir.path() / name);
    fs::create_symlink(dir.path() / "target/precious", dir.path() / name);
    ASSERT_TRUE(write_text(dir / "out.bin", "new"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / name));
    EXPECT_EQ(folder_entries(dir.path() / "target"), std::vector<std::string>{"precious"});
#endif
}

TEST(LeftoverTemporaries, ABatchClearsTheFoldersItWroteIntoAndAFailedWriteClearsNothing) {
    ScratchDir dir;
    const uint32_t tag = process_space_tag();
    for (const char *folder : {"written", "untouched", "failed"}) fs::create_directories(dir.path() / folder);
    leave_temporary(dir.path() / "written", tag, kGoneProcessId);
    const std::string untouched = leave_temporary(dir.path() / "untouched", tag, kGoneProcessId);
    const std::string failed = leave_temporary(dir.path() / "failed", tag, kGoneProcessId);
    fs::create_directories(dir.path() / "failed/in_the_way");

    WriteBatch batch;
    for (const char *path : {"written/a.bin", "failed/in_the_way"}) {
        AtomicFile file(dir / path, &batch);
        ASSERT_TRUE(file.write("x", 1) && file.commit()) << file.reason();
    }
    const std::vector<WriteBatch::Failure> failures = batch.finish();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].index, 1u);
    EXPECT_EQ(folder_entries(dir.path() / "written"), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(folder_entries(dir.path() / "untouched"), std::vector<std::string>{untouched});
    EXPECT_EQ(folder_entries(dir.path() / "failed"), (std::vector<std::string>{failed, "in_the_way"}));
}

TEST(LeftoverTemporaries, AnotherWritersTemporaryStaysWhileItRunsAndGoesOnceItIsKilled) {
#ifdef _WIN32
    IRONQUAY_SKIP_BECAUSE("Windows has no fork to start a second writer from inside the test");
#else
    ScratchDir dir;
    int ready[2], never[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(never), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Half a file in flight, then wait, until killed, for a byte that never comes.
        AtomicFile file(dir / "slow.bin");
        char byte = file.write("half", 4) ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        while (::read(never[0], &byte, 1) < 0) {
        }
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    ASSERT_TRUE(write_text(dir / "out.bin", "while it runs"));
    const std::vector<std::string> in_flight = folder_entries(dir.path());
    ASSERT_EQ(in_flight.size(), 2u);
    EXPECT_EQ(in_flight[0].rfind(".iq-", 0), 0u) << in_flight[0];

    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(folder_entries(dir.path()), in_flight); // a killed writer's leftover stays until a write succeeds
    ASSERT_TRUE(write_text(dir / "out.bin", "after it was killed"));
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.bin"});
    for (int fd : {ready[0], ready[1], never[0], never[1]}) ::close(fd);
#endif
}

} // namespace
} // namespace ironquay
