// The ironquay commands at a shell: outputs, files written and exit codes, on good and bad input.
#include "writers/adt_builder.h"
#include "writers/blp_writer.h"
#include "writers/mpq_maker.h"

#include "common/platform_sync.h"

#include "main/skip_rule.h"
#include "support/file_faults.h"
#include "support/shell.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace ironquay::writers;
using ironquay::testing::shell_word;

// What one run of the tool gave. Each helper below starts exit_code at -1 and then stores what
// run_piped returns. out holds whatever came down the pipe, which the tests also print when a
// check fails.
struct Outcome {
    int exit_code;
    std::string out;
};

// Runs the built binary with the given arguments; standard error is kept apart from standard output.
Outcome ironquay(const std::string &args, const std::string &err_file = ironquay::testing::null_device()) {
    using namespace ironquay::testing;
    Outcome o{-1, {}};
    // args goes into the shell line as it stands, so a caller must quote patterns and odd paths
    // itself with shell_word: a bare * would be expanded by the shell. Input comes from the null
    // device, so a command that reads it meets end of file instead of waiting at a terminal.
    o.exit_code = run_piped(program_word(IRONQUAY_EXE) + " " + args + " 2>" + shell_word(err_file) + " <" +
                                null_device(), o.out);
    return o;
}

// The same with standard error joined to standard output.
Outcome ironquay_joined(const std::string &args) {
    using namespace ironquay::testing;
    Outcome o{-1, {}};
    // The order of redirections does not matter here, as only standard error and input are moved:
    // messages land in o.out among the normal output, where the caller searches for them.
    o.exit_code = run_piped(program_word(IRONQUAY_EXE) + " " + args + " 2>&1 <" + null_device(), o.out);
    return o;
}

// The same on a full disk: the tool may write no file past blocks of 512 bytes. The signal the system
// sends a write that would is left as the shell has it (it ends a program by default): the tool itself must
// make the write fail with "File too large" instead. Standard error joins standard output (a pipe, which the
// limit does not touch). POSIX sh's ulimit: callers skip where full_disk_unavailable_here() says.
Outcome ironquay_on_a_full_disk(const std::string &args, int blocks) {
    Outcome o{-1, {}};
    // The limit and the default signal action are set in an inner sh and pass to the tool, which
    // exec puts in that shell's place; the test's own process stays unlimited. The script stands
    // in double quotes, so args may hold single quotes, as in '*', but no double quotes, dollar
    // signs or backquotes. With blocks at 16 a file may grow to 16 * 512 = 8192 bytes; with 0 it
    // may not take a single byte.
    o.exit_code = ironquay::testing::run_piped("sh -c \"trap - XFSZ; ulimit -f " + std::to_string(blocks) +
                                                   "; exec " + std::string(IRONQUAY_EXE) + " " + args +
                                                   "\" 2>&1 </dev/null",
                                               o.out);
    return o;
}

// Names directly inside the folder, files and folders alike, without descending. A directory
// iterator promises no order, so they are sorted by byte value and expected lists must be written
// that way: "Test.txt" comes before "Test_32_32.adt" because '.' is below '_'.
std::vector<std::string> entries(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison and not as an exception. Binary mode keeps line ends as they are on disk.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a command started next reads it.
void write_bytes(const fs::path &p, const std::vector<uint8_t> &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The sample client is built once for the suite and shared through the static members, since
// writing archives for each test would be repeated work. Tests therefore only read client,
// tile.adt and the two BLP files, and write into folders of their own; one that changed the shared
// files would disturb those that run after it in the same process.
class Commands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each test runs in its own process under ctest; a folder per process keeps them apart.
        dir_ = fs::path(::testing::TempDir()) / ("ironquay_commands_" + std::to_string(::getpid()));
        // The system reuses process ids, so a folder of this name may remain from an earlier run.
        fs::remove_all(dir_);
        TileLayout tile = sample_tile_layout();
        tile_bytes_ = build_adt(tile);
        textures_ = tile.textures;
        // The base archive holds the tile under its map path and each texture the tile names, so a
        // bake can find them all after an extraction.
        std::vector<MpqFile> base = {{"World\\Maps\\Test\\Test_32_32.adt", tile_bytes_, true}};
        // The red part differs from texture to texture: 0, 60, 120 and so on. The cast would wrap
        // from the sixth one, where 300 becomes 44.
        for (size_t i = 0; i < textures_.size(); ++i)
            base.push_back({textures_[i], make_blp_solid(8, 8, uint8_t(60 * i), 120, 30), false});
        ASSERT_TRUE(write_mpq((dir_ / "client/Data/common.mpq").string(), base));
        // The patch and locale archives hold one small text each, under names the base archive
        // lacks. A listing of *.txt thus gives two names, and the five bytes of "patch" fit under
        // the full-disk test's limit.
        ASSERT_TRUE(write_mpq((dir_ / "client/Data/patch.mpq").string(),
                              {MpqFile::text("World\\Maps\\Test\\Test.txt", "patch")}));
        ASSERT_TRUE(write_mpq((dir_ / "client/Data/enUS/locale-enUS.mpq").string(),
                              {MpqFile::text("Interface\\Strings.txt", "hello")}));
        write_bytes(dir_ / "tile.adt", tile_bytes_);
        write_bytes(dir_ / "red.blp", make_blp_solid(4, 2, 255, 0, 0));
        // The right signature with nothing but three bytes after it, so the file is too short to
        // hold a BLP header.
        write_bytes(dir_ / "broken.blp", {'B', 'L', 'P', '2', 1, 2, 3});
        // A folder that exists but has no Data inside, unlike "missing", which is never made: the
        // two must give different messages.
        fs::create_directories(dir_ / "notclient");
    }

    static fs::path dir_;
    static std::vector<uint8_t> tile_bytes_;
    static std::vector<std::string> textures_;
};
fs::path Commands::dir_;
std::vector<uint8_t> Commands::tile_bytes_;
std::vector<std::string> Commands::textures_;

TEST_F(Commands, ListShowsArchivesInConsultationOrderThenTheMatchingNames) {
    const Outcome o = ironquay("ls " + (dir_ / "client").string() + " enUS " + shell_word("*.txt"));
    ASSERT_EQ(o.exit_code, 0) << o.out;
    // Offsets in the printed text stand for the order of consultation: the archive found earlier
    // in the output is asked first.
    const size_t locale = o.out.find("locale-enUS.mpq"), patch = o.out.find("patch.mpq"),
                 common = o.out.find("common.mpq");
    ASSERT_NE(locale, std::string::npos);
    EXPECT_LT(locale, patch);
    EXPECT_LT(patch, common);
    // One search string fixes the pattern echoed, the count, the names and the line ends together.
    EXPECT_NE(o.out.find("files matching *.txt (2):\nInterface\\Strings.txt\nWorld\\Maps\\Test\\Test.txt\n"),
              std::string::npos)
        << o.out;
}

TEST_F(Commands, ExtractRebuildsTheFolderTreeAndSummarisesOffATerminal) {
    const fs::path out = dir_ / "extracted";
    const Outcome o = ironquay("extract " + (dir_ / "client").string() + " enUS " + shell_word("*.blp") + " " + out.string());
    ASSERT_EQ(o.exit_code, 0) << o.out;
    EXPECT_NE(o.out.find(std::to_string(textures_.size()) + " files written to " + out.string()), std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find('\r'), std::string::npos); // no progress bar when not on a terminal
    // Archive names separate folders with backslashes, while the extracted tree has real folders,
    // so the name is turned into a relative path before looking for the file.
    std::string first = textures_[0];
    std::replace(first.begin(), first.end(), '\\', '/');
    EXPECT_TRUE(fs::is_regular_file(out / first)) << first;
}

TEST_F(Commands, ExtractOntoAFullDiskCountsTheFailuresAndExitsOne) {
    if (const char *why = ironquay::testing::full_disk_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    const fs::path out = dir_ / "full_disk";
    // 8 KiB: room for the textures and the text files, not for the tile.
    const Outcome o = ironquay_on_a_full_disk("extract " + (dir_ / "client").string() + " enUS '*' " + out.string(), 16);
    EXPECT_EQ(o.exit_code, 1) << o.out;
    const size_t written = textures_.size() + 3; // the textures, two texts and one listfile (each archive has one)
    // The listfiles of the three archives share one name and so make one output file. The tile is
    // the single failure, and the count of the rest shows that extraction went on after it.
    EXPECT_NE(o.out.find(std::to_string(written) + " files written to " + out.string() + ", 1 failed"),
              std::string::npos)
        << o.out;
    // The system's reason in the warning shows that the write came back with an error and that the
    // tool lived to report it, where the signal would have ended it.
    EXPECT_NE(o.out.find("warning: MPQManager: failed to extract World\\Maps\\Test\\Test_32_32.adt: File too large"),
              std::string::npos)
        << o.out;
    // No damaged tile, no temporary; the small file beside it is there.
    EXPECT_EQ(entries(out / "World/Maps/Test"), std::vector<std::string>{"Test.txt"});
    EXPECT_EQ(slurp(out / "World/Maps/Test/Test.txt"), "patch");
}

TEST_F(Commands, ExtractClearsTheTemporariesAKilledRunLeftAndKeepsARunningWritersOwn) {
    using ironquay::testing::leave_temporary;
    const fs::path out = dir_ / "after_a_killed_run";
    const fs::path folder = out / "World/Maps/Test";
    fs::create_directories(folder);
    // Both temporaries get the same tag, so they differ in the process id alone: one belongs to no
    // running process, the other to this test.
    const uint32_t tag = ironquay::process_space_tag();
    leave_temporary(folder, tag, ironquay::testing::kGoneProcessId);
    // This test's own process runs on while the tool writes beside its temporary.
    const std::string running = leave_temporary(folder, tag, ironquay::current_process_id());
    const Outcome o = ironquay("extract " + (dir_ / "client").string() + " enUS " + shell_word("World\\*") + " " +
                               out.string());
    ASSERT_EQ(o.exit_code, 0) << o.out;
    // The leftover of the gone process has vanished, the running one's remains beside the two
    // extracted files. It stands first because entries() sorts and its name comes before
    // "Test.txt".
    EXPECT_EQ(entries(folder), (std::vector<std::string>{running, "Test.txt", "Test_32_32.adt"}));
}

// The commands that write one image or model, with the output path put where each takes it: gltf and bake
// take it before their options, blp2png after its input.
struct OutputCommand {
    // The output's file name, used also as the name of a folder per command so that their results
    // stay apart.
    const char *name;
    std::string args;
    // Inserts the path before the first " --", or at the end when there are no options. "bake T X
    // --size 64" becomes "bake T X OUT --size 64", and "blp2png IN" becomes "blp2png IN OUT". The
    // leading space in the search keeps a double dash inside a path from being taken for an
    // option. args itself stays unchanged.
    std::string writing(const fs::path &output) const {
        std::string with = args;
        const size_t options = with.find(" --");
        with.insert(options == std::string::npos ? with.size() : options, " " + output.string());
        return with;
    }
};

std::vector<OutputCommand> output_commands(const fs::path &dir) {
    // no_textures is never created. The commands are expected to go on without textures and get as
    // far as writing, which is the step under test.
    const std::string tile = (dir / "tile.adt").string(), textures = (dir / "no_textures").string();
    return {
        {"red.png", "blp2png " + (dir / "red.blp").string()},
        {"albedo.png", "bake " + tile + " " + textures + " --size 64"},
        {"tile.glb", "gltf " + tile + " --size 64 --textures " + textures},
    };
}

TEST_F(Commands, OutputsOntoAFullDiskLeaveTheEarlierFileAndSayWhy) {
    if (const char *why = ironquay::testing::full_disk_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    for (const auto &c : output_commands(dir_)) {
        SCOPED_TRACE(c.args);
        const fs::path folder = dir_ / "outputs" / c.name;
        fs::create_directories(folder);
        // An earlier output with known text: a tool that opened the target for writing straight
        // away would have emptied it before the failure.
        std::ofstream(folder / c.name) << "the earlier file";
        // With a limit of 0 blocks even the smallest PNG fails at its first byte, so the size of
        // the output plays no part.
        const Outcome full = ironquay_on_a_full_disk(c.writing(folder / c.name), 0);
        EXPECT_EQ(full.exit_code, 1) << full.out;
        EXPECT_NE(full.out.find("cannot write " + (folder / c.name).string() + ": File too large"), std::string::npos)
            << full.out;
        EXPECT_EQ(slurp(folder / c.name), "the earlier file");
        // Just the earlier file is left, so the failed write has also cleared away any temporary
        // beside it.
        EXPECT_EQ(entries(folder), std::vector<std::string>{c.name});
    }
}

TEST_F(Commands, OutputsWhereAFolderIsInTheWaySayWhy) {
    for (const auto &c : output_commands(dir_)) {
        SCOPED_TRACE(c.args);
        const fs::path in_the_way = dir_ / "in_the_way" / c.name;
        // The folder inside makes the one in the way non-empty, so it cannot be removed or
        // replaced by a simple remove or rename.
        fs::create_directories(in_the_way / "inside");
        const Outcome o = ironquay_joined(c.writing(in_the_way));
        EXPECT_EQ(o.exit_code, 1) << o.out;
        // The wording for EISDIR differs between systems, so it is asked for here and not spelled
        // out.
        EXPECT_NE(o.out.find("cannot write " + in_the_way.string() + ": " +
                             ironquay::testing::system_reason(EISDIR)),
                  std::string::npos)
            << o.out;
        EXPECT_TRUE(fs::is_directory(in_the_way / "inside"));
    }
}

TEST_F(Commands, BakeAndBlp2pngWritePngFiles) {
    const fs::path textures = dir_ / "bake_textures";
    // The textures folder given to bake is the tree an extraction makes, so the two commands are
    // tested as a user would chain them.
    ASSERT_EQ(ironquay("extract " + (dir_ / "client").string() + " enUS " + shell_word("*.blp") + " " + textures.string()).exit_code, 0);
    const Outcome bake = ironquay("bake " + (dir_ / "tile.adt").string() + " " + textures.string() + " " +
                                  (dir_ / "albedo.png").string() + " --size 256");
    ASSERT_EQ(bake.exit_code, 0) << bake.out;
    EXPECT_NE(bake.out.find("256x256 albedo"), std::string::npos) << bake.out;
    const Outcome png = ironquay("blp2png " + (dir_ / "red.blp").string() + " " + (dir_ / "red.png").string());
    ASSERT_EQ(png.exit_code, 0);
    for (const char *name : {"albedo.png", "red.png"}) {
        const std::string bytes = slurp(dir_ / name);
        // A PNG starts with an eight-byte signature, so a real file is longer. The check also
        // comes first because substr throws when its start lies past the end of the string.
        ASSERT_GT(bytes.size(), 8u) << name;
        // The signature's first byte is 0x89, so the letters start at offset 1.
        EXPECT_EQ(bytes.substr(1, 3), "PNG") << name;
    }
}

TEST_F(Commands, DumpPrintsTypedJsonSummarisedUnlessFull) {
    const Outcome o = ironquay("dump " + (dir_ / "tile.adt").string());
    ASSERT_EQ(o.exit_code, 0);
    // ordered_json keeps the keys in the order they were printed. The plain json type would sort
    // them by name, and the check on the first key would say nothing about the output.
    const auto tile = nlohmann::ordered_json::parse(o.out);
    std::vector<std::string> keys;
    for (auto it = tile.begin(); it != tile.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.front(), "textures");
    EXPECT_EQ(tile["chunks"].size(), 9u); // eight shown and a marker for the rest
    // The tile has 256 chunks; eight are printed, so the marker stands for 256 - 8 = 248.
    EXPECT_EQ(tile["chunks"].back()["@truncated"], 248);
    const Outcome full = ironquay("dump --full " + (dir_ / "tile.adt").string());
    EXPECT_EQ(nlohmann::ordered_json::parse(full.out)["chunks"].size(), 256u);
    const auto image = nlohmann::ordered_json::parse(ironquay("dump " + (dir_ / "red.blp").string()).out);
    EXPECT_EQ(image["@type"], "Image");
    EXPECT_EQ(image["width"], 4);
    EXPECT_EQ(image["format"], "RGBA8");
}

TEST_F(Commands, BadInputGivesAClearMessageAndExitCode) {
    struct Case {
        std::string args;
        int exit_code;
        std::string message;
    };
    const std::string client = (dir_ / "client").string();
    // Exit code 1 is for a command that was understood but failed on its input, 2 for a command
    // line that cannot be used. tile.txt does not exist, yet the answer is "unknown kind of file"
    // and not "cannot read": the kind is judged from the name before the file is opened.
    const Case cases[] = {
        {"ls " + (dir_ / "missing").string() + " enUS", 1, "no such client folder"},
        {"ls " + (dir_ / "notclient").string() + " enUS", 1, "has no Data folder"},
        {"ls " + client + " frFR", 1, "unknown locale folder"},
        {"extract " + client + " xxXX " + shell_word("*") + " " + (dir_ / "x").string(), 1, "unknown locale folder"},
        {"dump " + (dir_ / "missing.adt").string(), 1, "cannot read"},
        {"dump " + (dir_ / "tile.txt").string(), 2, "unknown kind of file"},
        {"blp2png " + (dir_ / "broken.blp").string() + " " + (dir_ / "b.png").string(), 1, "not a readable BLP"},
        {"bake " + (dir_ / "red.blp").string() + " " + dir_.string() + " " + (dir_ / "b.png").string(), 1,
         "not a readable terrain tile"},
        {"ls", 2, "required"},
        {"frobnicate", 2, ""},
    };
    const std::string err_file = (dir_ / "stderr.txt").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // The shell empties err_file at each run, so a case sees its own messages and none from
        // the case before.
        const Outcome o = ironquay(c.args, err_file);
        EXPECT_EQ(o.exit_code, c.exit_code);
        EXPECT_NE(slurp(err_file).find(c.message), std::string::npos) << slurp(err_file);
    }
    // Every command answers --help.
    for (const char *command : {"run", "ls", "extract", "dump", "blp2png", "bake"})
        EXPECT_EQ(ironquay(std::string(command) + " --help").exit_code, 0) << command;
}

TEST_F(Commands, AClientCopiedInAnotherLetterCaseLists) {
    if (const char *why = ironquay::testing::letter_case_unavailable_here()) IRONQUAY_SKIP_BECAUSE(why);
    const fs::path client = dir_ / "client_mixed_case";
    fs::remove_all(client);
    // Data, the locale folder and the archives all differ in letter case from what the tool is
    // asked for.
    ASSERT_TRUE(write_mpq((client / "data/Common.MPQ").string(), {MpqFile::text("Base.txt", "base")}));
    ASSERT_TRUE(write_mpq((client / "data/ENUS/Locale-enUS.MPQ").string(), {MpqFile::text("Locale.txt", "l")}));
    const Outcome o = ironquay("ls " + client.string() + " enUS " + shell_word("*.txt"));
    ASSERT_EQ(o.exit_code, 0) << o.out;
    // The full paths are searched for, so the listing must show the names as they are spelled on
    // disk.
    const size_t locale = o.out.find((client / "data/ENUS/Locale-enUS.MPQ").string()),
                 common = o.out.find((client / "data/Common.MPQ").string());
    ASSERT_NE(locale, std::string::npos) << o.out;
    EXPECT_LT(locale, common);
    // Locale.txt comes before Base.txt, so the names follow the order of the archives and not the
    // alphabet.
    EXPECT_NE(o.out.find("files matching *.txt (2):\nLocale.txt\nBase.txt\n"), std::string::npos) << o.out;
}

TEST_F(Commands, ANonArchiveIsReportedAndSkipped) {
    const fs::path client = dir_ / "client_with_junk";
    fs::remove_all(client);
    // The locale folder exists though empty, so the run gets past the check for an unknown locale
    // and reaches the bad archive.
    fs::create_directories(client / "Data/enUS");
    std::ofstream(client / "Data/common.mpq") << "this is not an archive";
    const std::string err_file = (dir_ / "junk_stderr.txt").string();
    const Outcome o = ironquay("ls " + client.string() + " enUS", err_file);
    // The only archive is skipped, which leaves none to list, so the command fails as a whole
    // after its warning.
    EXPECT_EQ(o.exit_code, 1);
    const std::string err = slurp(err_file);
    // The data folder is joined with '/' on every platform, as the engine's paths are.
    EXPECT_NE(err.find("warning: MPQManager: failed to open " + client.string() + "/Data/common.mpq"), std::string::npos)
        << err;
}

// A client folder and an output folder with non-ASCII names, given on the command line.
TEST_F(Commands, NonAsciiClientAndOutputFolders) {
    // The names are UTF-8 bytes, which u8path turns into the platform's own form. Each also has a
    // space, so shell_word must keep it one argument.
    const fs::path client = dir_ / fs::u8path("J\xC3\xB6rg \xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF"),
                   out = dir_ / fs::u8path("Ausgabe-\xC3\xBC \xE8\xBE\x93\xE5\x87\xBA");
    fs::remove_all(client);
    fs::remove_all(out);
    // write_mpq is handed UTF-8 through u8string, where string() would use the platform's narrow
    // encoding.
    ASSERT_TRUE(write_mpq((client / "Data/common.mpq").u8string(), {MpqFile::text("Base.txt", "base")}));
    ASSERT_TRUE(write_mpq((client / "Data/enUS/locale-enUS.mpq").u8string(), {MpqFile::text("Locale.txt", "l")}));
    const Outcome listed = ironquay("ls " + shell_word(client) + " enUS " + shell_word("*.txt"));
    EXPECT_EQ(listed.exit_code, 0) << listed.out;
    EXPECT_NE(listed.out.find("files matching *.txt (2):\nLocale.txt\nBase.txt\n"), std::string::npos) << listed.out;
    const Outcome extracted = ironquay("extract " + shell_word(client) + " enUS " + shell_word("*") + " " + shell_word(out));
    EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
    // Read back through the fs::path, not through the tool, so a folder written under a garbled
    // name would be noticed.
    EXPECT_EQ(slurp(out / "Base.txt"), "base");
    EXPECT_EQ(slurp(out / "Locale.txt"), "l");
}

} // namespace
