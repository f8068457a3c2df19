// The plain archive set beneath MPQManager: what it hands back instead of logging, reading into memory
// the caller provides, and the progress observer of a multi-file extraction.
#include "archive/archive_set.h"
#include "mpq_fixture.h"

#include <StormLib.h>

using namespace ironquay::testing;
using namespace ironquay::testing::mpq;
using ironquay::ArchiveSet;
using ironquay::Channel;
using ironquay::Messages;

namespace {

// "channel: text" per message, for comparing whole lists.
std::vector<std::string> lines_of(const Messages &messages) {
    static const char *const names[] = {"print", "warning", "error"};
    std::vector<std::string> out;
    for (const ironquay::Message &m : messages) out.push_back(names[static_cast<int>(m.channel)] + (": " + m.text));
    return out;
}

// A destination over a vector that records every size it is asked for and can refuse them all.
struct RecordingDestination {
    std::vector<uint8_t> memory;
    std::vector<size_t> asked;
    bool refuse = false;

    ironquay::ReadDestination get() {
        return [this](size_t size) -> uint8_t * {
            asked.push_back(size);
            if (refuse) return nullptr;
            memory.assign(size, 0);
            return memory.data();
        };
    }
    std::string text() const { return std::string(memory.begin(), memory.end()); }
};

class ArchiveSetPlain : public ::testing::Test {
protected:
    void SetUp() override { godot::host::clear_messages(); }
    ScratchDir dir;
    ArchiveSet archives;
    Messages messages;
};

TEST_F(ArchiveSetPlain, MessagesAccumulateInOrderAndNothingReachesTheEngineLog) {
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "a.mpq", {MpqFile::text("A.txt", "a")}));
    write_disk_text(dir / "bad.mpq", "not an archive");
    RecordingDestination destination;

    EXPECT_TRUE(archives.open_archive(dir / "a.mpq", 1, messages));
    EXPECT_FALSE(archives.open_archive(dir / "bad.mpq", 2, messages));
    EXPECT_FALSE(archives.read_file("Missing.txt", destination.get(), messages));
    EXPECT_FALSE(archives.extract_file("Missing.txt", dir / "out/Missing.txt", messages));
    EXPECT_EQ(archives.extract_files("*.txt", dir / "out", messages).written, 1);

    EXPECT_EQ(lines_of(messages),
              (std::vector<std::string>{
                  "warning: MPQManager: failed to open " + (dir / "bad.mpq") + " (error " +
                      std::to_string(ERROR_BAD_FORMAT) + ")",
                  "error: MPQManager: file not found: Missing.txt",
                  "error: MPQManager: file not found: Missing.txt",
                  "print: MPQManager: extracted 1 files \xE2\x86\x92 " + (dir / "out"),
              }));
    EXPECT_TRUE(destination.asked.empty());
    EXPECT_TRUE(godot::host::messages().empty());
}

TEST_F(ArchiveSetPlain, ReadsIntoTheCallersMemoryAskingOnceForTheExactSize) {
    const std::string stone(70000, 's');
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "a.mpq", {MpqFile::text("Textures\\Stone.blp", stone, true),
                                                         MpqFile::text("Empty.txt", "")}));
    ASSERT_TRUE(archives.open_archive(dir / "a.mpq", 1, messages));

    RecordingDestination read;
    EXPECT_TRUE(archives.read_file("textures/stone.blp", read.get(), messages));
    EXPECT_EQ(read.asked, (std::vector<size_t>{stone.size()}));
    EXPECT_EQ(read.text(), stone);

    // A file of no bytes needs no memory.
    RecordingDestination empty;
    EXPECT_TRUE(archives.read_file("empty.txt", empty.get(), messages));
    EXPECT_TRUE(empty.asked.empty());
    EXPECT_TRUE(messages.empty());

    // A caller that cannot hold the file turns the read into a read error.
    RecordingDestination refusing;
    refusing.refuse = true;
    EXPECT_FALSE(archives.read_file("textures/stone.blp", refusing.get(), messages));
    EXPECT_EQ(refusing.asked, (std::vector<size_t>{stone.size()}));
    EXPECT_EQ(lines_of(messages), (std::vector<std::string>{"error: MPQManager: read error on textures/stone.blp"}));
}

TEST_F(ArchiveSetPlain, ObserverCountsEveryDistinctNameWhetherWrittenOrRefused) {
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "base.mpq", {MpqFile::text("Shared.txt", "base"),
                                                            MpqFile::text("Base\\Only.txt", "base only"),
                                                            MpqFile::text("..\\up.txt", "x")}));
    // Any character before a colon makes a drive on some hosts, not only a letter.
    ASSERT_NO_FATAL_FAILURE(make_archive(dir / "patch.mpq", {MpqFile::text("Shared.txt", "patch"),
                                                             MpqFile::text("1:odd.txt", "x")}));
    ASSERT_TRUE(archives.open_archive(dir / "base.mpq", 1, messages));
    ASSERT_TRUE(archives.open_archive(dir / "patch.mpq", 2, messages));

    // Shared.txt and (listfile) are in both archives; each counts once.
    const size_t distinct = archives.list_files("*").size();
    ASSERT_EQ(distinct, 5u);
    std::vector<int64_t> seen;
    const std::string out = dir / "out";
    const ironquay::ExtractCount count =
        archives.extract_files("*", out, messages, [&seen](int64_t handled) { seen.push_back(handled); });
    EXPECT_EQ(count.written, 3);
    EXPECT_EQ(count.failed, 2);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(lines_of(messages), (std::vector<std::string>{
                                      "warning: MPQManager: failed to extract 1:odd.txt: the name leads outside the output folder",
                                      "warning: MPQManager: failed to extract ..\\up.txt: the name leads outside the output folder",
                                      "print: MPQManager: extracted 3 files \xE2\x86\x92 " + out,
                                  }));
    EXPECT_EQ(disk_text(out + "/Shared.txt"), "patch");
    EXPECT_EQ(disk_text(out + "/Base/Only.txt"), "base only");

    // An empty set has nothing to observe and nothing to say.
    archives.close();
    messages.clear();
    seen.clear();
    const ironquay::ExtractCount none =
        archives.extract_files("*", out, messages, [&seen](int64_t handled) { seen.push_back(handled); });
    EXPECT_EQ(none.written + none.failed, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(messages.empty());
}

} // namespace
