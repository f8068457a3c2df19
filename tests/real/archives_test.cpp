// The real archives through MPQManager: every valid one opens and every file it lists reads without a
// message; the listings, sizes, contents and checksums their sources assert; the file stored only under a
// locale; and each malformed archive refused with its own message.
#include "archive/mpq_manager.h"
#include "real/real_files.h"
#include "support/md5.h"

#include <StormLib.h>

using namespace godot;
using namespace ironquay::real;
using ironquay::testing::bytes_of;
using ironquay::testing::gstr;
using ironquay::testing::md5_of;
using ironquay::testing::utf8;

namespace {

std::vector<std::string> strings_of(const PackedStringArray &names) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < names.size(); ++i) out.push_back(utf8(names[i]));
    return out;
}

class RealArchives : public RealFiles {
protected:
    Ref<MPQManager> open(std::initializer_list<const char *> archives) {
        Ref<MPQManager> mpq;
        mpq.instantiate();
        int priority = 0;
        for (const char *archive : archives) EXPECT_TRUE(mpq->open_archive(gstr(real_file(archive).string()), priority++)) << archive;
        return mpq;
    }
    std::vector<uint8_t> read(const Ref<MPQManager> &mpq, const std::string &name) {
        return bytes_of(mpq->read_file(gstr(name)));
    }
    ironquay::testing::ScratchDir scratch_;
};

TEST_F(RealArchives, EveryValidArchiveOpensAndReadsEveryFileItListsWithoutAMessage) {
    struct Case {
        const char *archive;
        size_t files;
        const char *empty_file; // the one file of no bytes, or ""
    };
    const Case cases[] = {{"mpq/custom-map.mpq", 18, ""}, {"mpq/standard-format0.mpq", 7, ""},
                          {"mpq/standard-format1.mpq", 7, ""}, {"mpq/size.mpq", 6, ""},
                          {"mpq/v0_10.mpq", 2, "(listfile)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        const Ref<MPQManager> mpq = open({c.archive});
        const std::vector<std::string> names = strings_of(mpq->list_files("*"));
        EXPECT_EQ(names.size(), c.files);
        for (const std::string &name : names) {
            EXPECT_TRUE(mpq->has_file(gstr(name))) << name;
            const std::vector<uint8_t> bytes = read(mpq, name);
            EXPECT_EQ(bytes.empty(), name == c.empty_file) << name;
            const fs::path out = scratch_.path() / c.archive / std::to_string(&name - names.data());
            EXPECT_TRUE(mpq->extract_file(gstr(name), gstr(out.string()))) << name;
            EXPECT_EQ(file_bytes(out), bytes) << name;
        }
        const std::vector<Message> messages = taken();
        EXPECT_TRUE(messages.empty()) << describe(messages);
    }
}

TEST_F(RealArchives, TheMapArchiveHasTheFilesItsSourceFinds) {
    const Ref<MPQManager> mpq = open({"mpq/custom-map.mpq"});
    EXPECT_EQ(mpq->list_files("*").size(), 18);
    const std::vector<uint8_t> listfile = read(mpq, "(listfile)");
    EXPECT_EQ(listfile.size(), 214u);
    EXPECT_EQ(md5_of(listfile), "dc069a018902e7153c39f0cbc690f57a");
    EXPECT_TRUE(mpq->has_file("(attributes)"));
    EXPECT_FALSE(mpq->has_file("non-existent.txt"));
    // The map's data files share a 7-letter stem: the mask "<stem>.w3*" finds 6 of them.
    std::string stem;
    for (const std::string &name : strings_of(mpq->list_files("*.w3*"))) {
        if (name.size() > 8 && name[7] == '.') stem = name.substr(0, 7);
    }
    ASSERT_EQ(stem.size(), 7u);
    EXPECT_EQ(mpq->list_files(gstr(stem + ".w3*")).size(), 6);
    taken();
}

TEST_F(RealArchives, TheStandardArchivesListInTheirSourcesOrderAndHoldTheirText) {
    const std::vector<std::string> order = {"fixture-deDE.txt", "(listfile)",   "nested\\fixture-nested.txt", "fixture.png",
                                            "(attributes)",     "fixture.txt", "fixture.xml"};
    for (const char *archive : {"mpq/standard-format0.mpq", "mpq/standard-format1.mpq"}) {
        SCOPED_TRACE(archive);
        const Ref<MPQManager> mpq = open({archive});
        EXPECT_EQ(strings_of(mpq->list_files("*")), order);
        const std::vector<uint8_t> text = read(mpq, "fixture.txt");
        EXPECT_EQ(std::string(text.begin(), text.end()), "fixture-text\n");
        EXPECT_EQ(md5_of(text), "2686602cf52e2fd47a6f08943a1718f3");
        EXPECT_EQ(taken(), std::vector<Message>{});
    }
}

// fixture-deDE.txt is stored only under locale 0x0407; it is listed, so it is readable by that name.
TEST_F(RealArchives, TheFileStoredOnlyUnderALocaleIsFoundReadAndExtracted) {
    for (const char *archive : {"mpq/standard-format0.mpq", "mpq/standard-format1.mpq"}) {
        SCOPED_TRACE(archive);
        const Ref<MPQManager> mpq = open({archive});
        EXPECT_TRUE(mpq->has_file("fixture-deDE.txt"));
        EXPECT_EQ(read(mpq, "fixture-deDE.txt").size(), 18u);
        const fs::path out = scratch_.path() / "fixture-deDE.txt";
        EXPECT_TRUE(mpq->extract_file("fixture-deDE.txt", gstr(out.string())));
        EXPECT_EQ(fs::exists(out) ? fs::file_size(out) : 0, 18u);
        const std::vector<Message> messages = taken();
        EXPECT_TRUE(messages.empty()) << describe(messages);
    }
}

TEST_F(RealArchives, SizeFilesHaveTheirSizesAndBeginAsTheirSourceSays) {
    const Ref<MPQManager> mpq = open({"mpq/size.mpq"});
    for (int kib : {32, 64, 128, 256}) {
        const std::string name = "fixture-" + std::to_string(kib) + "kb.txt";
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = read(mpq, name);
        EXPECT_EQ(bytes.size(), size_t(kib) * 1024);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(16, bytes.size())), "abcdefghijklmnop");
    }
    EXPECT_EQ(taken(), std::vector<Message>{});
}

// The sources patch the standard archive with size.mpq: both archives' files are there.
TEST_F(RealArchives, APatchArchiveAddsItsFilesToTheStandardOnes) {
    const Ref<MPQManager> mpq = open({"mpq/standard-format0.mpq", "mpq/size.mpq"});
    EXPECT_TRUE(mpq->has_file("fixture.txt"));
    EXPECT_TRUE(mpq->has_file("fixture-64kb.txt"));
    EXPECT_EQ(mpq->get_archive_count(), 2);
}

// Each malformed archive is refused with the warning of a failed open and the archive library's code: not an
// archive (the header is missing, too short or misplaced) or corrupt (the header or its tables do not fit the
// file).
TEST_F(RealArchives, MalformedArchivesAreRefusedEachWithItsMessage) {
    struct Case {
        const char *archive;
        int error;
    };
    // The system's numbers for the conditions (Windows': 11 and 1392).
    constexpr int kCorrupt = ERROR_FILE_CORRUPT, kNotAnArchive = ERROR_BAD_FORMAT;
    const Case cases[] = {
        {"mpq/malformed/v0_0.mpq", kCorrupt}, {"mpq/malformed/v0_1.mpq", kCorrupt},
        {"mpq/malformed/v0_2.mpq", kNotAnArchive}, {"mpq/malformed/v0_3.mpq", kNotAnArchive},
        {"mpq/malformed/v0_4.mpq", kNotAnArchive}, {"mpq/malformed/v0_5.mpq", kNotAnArchive},
        {"mpq/malformed/v0_6.mpq", kCorrupt}, {"mpq/malformed/v0_7.mpq", kCorrupt},
        {"mpq/malformed/v0_8.mpq", kCorrupt}, {"mpq/malformed/v0_9.mpq", kCorrupt},
        {"mpq/malformed/v0_11.mpq", kCorrupt}, {"mpq/malformed/v0_12.mpq", kCorrupt},
        {"mpq/malformed/v0_13.mpq", kCorrupt}, {"mpq/malformed/v0_14.mpq", kCorrupt},
        {"mpq/malformed/not_an_mpq.mpq", kNotAnArchive}, {"mpq/malformed/dummy-text.mpq", kNotAnArchive},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        Ref<MPQManager> mpq;
        mpq.instantiate();
        const std::string path = real_file(c.archive).string();
        EXPECT_FALSE(mpq->open_archive(gstr(path), 0));
        EXPECT_EQ(taken(), (std::vector<Message>{
                               {"warning", "MPQManager: failed to open " + path + " (error " + std::to_string(c.error) + ")"}}));
        EXPECT_EQ(mpq->get_archive_count(), 0);
    }
}

// v1_15 is the valid v0_10 with a format-2 header whose extended block table lies nowhere. Archives are read
// with format-1 reading, which never reads that table (it adds nothing below 4 GiB), so it opens and reads
// as v0_10 does.
TEST_F(RealArchives, AnExtendedBlockTableOutsideTheFileIsNeverRead) {
    const Ref<MPQManager> broken = open({"mpq/malformed/v1_15.mpq"}), valid = open({"mpq/v0_10.mpq"});
    const std::vector<std::string> names = strings_of(broken->list_files("*"));
    EXPECT_EQ(names, (std::vector<std::string>{"(listfile)", "(attributes)"}));
    EXPECT_EQ(names, strings_of(valid->list_files("*")));
    for (const std::string &name : names) EXPECT_EQ(read(broken, name), read(valid, name)) << name;
    const std::vector<Message> messages = taken();
    EXPECT_TRUE(messages.empty()) << describe(messages);
}

} // namespace
