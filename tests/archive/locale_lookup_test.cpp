// Files an archive stores only under locales: a lookup takes the neutral entry, else the client's
// locale, else the lowest locale the archive holds; archive priority decides before locale.
#include "archive/client_locale.h"
#include "archive/mpq_manager.h"
#include "mpq_fixture.h"

#include <StormLib.h>

#include <algorithm>

using namespace godot;
using namespace ironquay::testing;
using namespace ironquay::testing::mpq;
using ironquay::writers::MpqStoredFile;
using ironquay::writers::write_mpq_stored;

namespace {

// These are Windows language ids, and their numeric order matters here: 0x0407 is below 0x040C and
// 0x0419, so German is what a lookup falls back to when neither a neutral entry nor the client's
// locale is there.
constexpr uint16_t kGerman = 0x0407, kFrench = 0x040C, kRussian = 0x0419;

// Builds one zlib-compressed entry whose bytes are the text without a terminator. The same name
// may be given several times with different locales; locale 0 makes the neutral entry.
MpqStoredFile stored(const std::string &name, const std::string &text, uint16_t locale) {
    MpqStoredFile file{name, std::vector<uint8_t>(text.begin(), text.end()), MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB};
    file.locale = locale;
    return file;
}

// SetUp only writes the two archives; each test opens them in its own way, as a client with a
// locale or as a single archive. The texts name the language of the entry, so the contents read
// back show which entry was taken.
class LocaleLookup : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        fs::create_directories(dir / "Data");
        ASSERT_TRUE(write_mpq_stored(dir / "Data/common.mpq",
                                     {
                                         stored("Readme.txt", "neutral", 0),
                                         stored("Readme.txt", "deutsch", kGerman),
                                         stored("Dual.txt", "francais", kFrench),
                                         stored("Dual.txt", "deutsch", kGerman),
                                         stored("Only\\German.txt", "nur deutsch", kGerman),
                                         stored("Patched.txt", "base deutsch", kGerman),
                                     },
                                     &why))
            << why;
        // Patched.txt is Russian only here and German only in common.mpq. A German client that
        // still gets the Russian text shows that the archive is picked first and the locale is
        // weighed only inside it.
        ASSERT_TRUE(write_mpq_stored(dir / "Data/patch.mpq", {stored("Patched.txt", "patch russkiy", kRussian)},
                                     &why))
            << why;
    }

    ScratchDir dir;
    Ref<MPQManager> manager = new_manager();
};

// For each row has_file, read_file and extract_file have to agree on the same entry, without
// leaving any message behind.
TEST_F(LocaleLookup, NeutralThenTheClientsLocaleThenTheLowestAndPriorityFirst) {
    const struct {
        const char *locale;
        const char *name;
        const char *contents;
    } cases[] = {
        {"deDE", "Readme.txt", "neutral"},
        {"deDE", "Dual.txt", "deutsch"},
        {"frFR", "Dual.txt", "francais"},
        {"FRFR", "Dual.txt", "francais"},
        {"enUS", "Dual.txt", "deutsch"}, // held under neither: the lowest id
        {"", "Dual.txt", "deutsch"},
        {"frFR", "only/german.txt", "nur deutsch"},
        {"deDE", "Patched.txt", "patch russkiy"}, // the patch archive outranks the base's German entry
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.name);
        // Opening a client replaces the set of the row before, so one manager serves the whole
        // table. The line it prints on opening is dropped, which leaves the check for no messages
        // to cover the lookups alone.
        manager->open_client(gstr(dir.str()), c.locale);
        godot::host::clear_messages();
        EXPECT_TRUE(manager->has_file(c.name));
        EXPECT_EQ(text_of(manager->read_file(c.name)), c.contents);
        // Rows with the same locale share this path, so extraction also has to replace the file an
        // earlier row wrote: the three deDE rows leave "neutral", then "deutsch", then "patch
        // russkiy" in it.
        const std::string out = dir / (std::string("out/") + c.locale + "/file.txt");
        EXPECT_TRUE(manager->extract_file(c.name, gstr(out)));
        EXPECT_EQ(disk_text(out), c.contents);
        EXPECT_TRUE(godot::host::messages().empty());
    }
}

TEST_F(LocaleLookup, ExtractFilesWritesEachNameFromTheEntryALookupTakes) {
    manager->open_client(gstr(dir.str()), "frFR");
    godot::host::clear_messages();
    // The two archives hold seven matching entries under four names: Readme.txt and Dual.txt are
    // stored twice in common.mpq, and Patched.txt once in each archive. The count is of names, not
    // of entries.
    EXPECT_EQ(manager->extract_files("*.txt", gstr(dir / "all")), 4);
    EXPECT_EQ(disk_text(dir / "all/Readme.txt"), "neutral");
    EXPECT_EQ(disk_text(dir / "all/Dual.txt"), "francais");
    EXPECT_EQ(disk_text(dir / "all/Only/German.txt"), "nur deutsch");
    EXPECT_EQ(disk_text(dir / "all/Patched.txt"), "patch russkiy");
}

// No client is opened, so there is no client locale to prefer, and Dual.txt comes from the German
// entry, 0x0407 being lower than the French 0x040C.
TEST_F(LocaleLookup, AnArchiveOpenedAloneTakesTheLowestLocaleAndListsEachNameOnce) {
    ASSERT_TRUE(manager->open_archive(gstr(dir / "Data/common.mpq"), 1));
    EXPECT_EQ(text_of(manager->read_file("Dual.txt")), "deutsch");
    // Readme.txt and Dual.txt have two entries each, so a listing made per entry would count them
    // twice below.
    const std::vector<std::string> names = names_of(manager->list_files("*.txt"));
    for (const char *name : {"Readme.txt", "Dual.txt", "Only\\German.txt", "Patched.txt"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    EXPECT_FALSE(manager->has_file("Nowhere.txt"));
}

// Letter case is ignored, but the code has to match as a whole: one letter too many, or no code,
// gives 0, the id of the neutral locale.
TEST(ClientLocale, CodesNameTheirLocaleIds) {
    EXPECT_EQ(ironquay::locale_id_of("deDE"), kGerman);
    EXPECT_EQ(ironquay::locale_id_of("dede"), kGerman);
    EXPECT_EQ(ironquay::locale_id_of("ruRU"), kRussian);
    EXPECT_EQ(ironquay::locale_id_of("enUS"), 0x0409);
    EXPECT_EQ(ironquay::locale_id_of("deDEx"), 0);
    EXPECT_EQ(ironquay::locale_id_of(""), 0);
}

} // namespace
