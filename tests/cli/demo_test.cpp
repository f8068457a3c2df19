// `ironquay demo` and `ironquay sample`: the road in process (report, stages, the picture it bakes) and the
// built command (exit codes, outputs, the files left behind).
#include "cli/demo_road.h"
#include "sample/sample_client.h"

#include "support/shell.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace godot;
namespace fs = std::filesystem;

namespace {

// Removes what an earlier run left and returns the path without creating it, so a test may let the
// tool make the folder or put a plain file there. The name holds no process id, so each test must
// use its own.
fs::path fresh_dir(const std::string &name) {
    const fs::path dir = fs::path(::testing::TempDir()) / name;
    fs::remove_all(dir);
    return dir;
}

// Gives an empty string when the file cannot be opened; the comparisons that follow then fail.
std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Width and height from a PNG's header, or (0, 0) when the file is not a PNG.
std::pair<uint32_t, uint32_t> png_size(const fs::path &path) {
    const std::string bytes = read_text(path);
    // A PNG begins with 8 bytes of signature, a 4-byte chunk length and the type "IHDR" at offset
    // 12; width and height follow at 16 and 20. That makes 24 bytes the least that can be read
    // here, and the size check must come first.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        // PNG numbers have their highest byte first: 0, 0, 2, 0 gives 2 * 256 = 512. The cast to
        // uint8_t matters where char is signed, as a byte of 0x80 or more would otherwise extend
        // its sign over the higher bits.
        for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

struct ExeRun {
    int exit_code;
    std::string out, err;
};

// Runs the built binary with its two output streams in separate files, so a test can demand that
// standard error is empty. The serial number gives each run within this process its own pair of
// files.
ExeRun run_exe(const std::string &args) {
    static int serial = 0;
    const fs::path base = fs::path(::testing::TempDir()) / ("ironquay_demo_run" + std::to_string(serial++));
    const std::string out = base.string() + ".out", err = base.string() + ".err";
    using namespace ironquay::testing;
    const int status = run_command_line(program_word(IRONQUAY_EXE) + " " + args + " >" + shell_word(out) + " 2>" +
                                        shell_word(err) + " <" + null_device());
    return {status, read_text(out), read_text(err)};
}

// Keeps the order in which the outcome lists its stages, so comparing the result checks names,
// number and order at once.
std::vector<std::string> stage_names(const ironquay::cli::DemoOutcome &outcome) {
    std::vector<std::string> names;
    for (const auto &s : outcome.stages) names.push_back(s.name);
    return names;
}

TEST(Demo, WritesTheClientWalksTheRoadAndReportsEveryStage) {
    const fs::path dir = fresh_dir("ironquay_demo_road");
    std::ostringstream out, err;
    const auto outcome = ironquay::cli::run_demo({dir.string(), 512}, out, err);
    ASSERT_EQ(outcome.exit_code, 0) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(outcome.wrote_client);
    EXPECT_TRUE(ironquay::sample::sample_client_present(dir.string()));
    const std::vector<std::string> stages{"write sample client", "load library", "open client", "find map",
                                          "read tile",           "parse tile",   "extract textures", "bake albedo",
                                          "write png",           "export tile.glb", "map overview"};
    EXPECT_EQ(stage_names(outcome), stages);

    const std::string report = out.str();
    // The saved report must be the printed one, byte for byte.
    EXPECT_EQ(read_text(dir / "report.txt"), report);
    for (const std::string &line : std::vector<std::string>{
             "  > [print] MPQManager: opened 3 archives from " + dir.string() + "\n",
          "map        World\\Maps\\SampleCoast\\SampleCoast.wdt: 4 tiles\n",
          "tile       World\\Maps\\SampleCoast\\SampleCoast_31_31.adt (",
          "textures   5 of 5 extracted to " + dir.string() + "/extracted\n",
          "albedo     " + dir.string() + "/albedo.png, 512 x 512\n", "\n  stage ", "\n  bake albedo ",
          "\n  total "}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\nin\n" << report;
    }
    EXPECT_NE(report.find("           256 chunks, "), std::string::npos) << report;
    EXPECT_EQ(png_size(dir / "albedo.png"), std::make_pair(512u, 512u));
    // The tile as glTF next to it, and the whole map (2 x 2 tiles of 256 pixels).
    EXPECT_EQ(outcome.gltf_path, dir.string() + "/tile.glb");
    // A binary glTF file starts with these four letters.
    EXPECT_EQ(read_text(dir / "tile.glb").substr(0, 4), "glTF");
    EXPECT_NE(report.find("gltf       " + dir.string() + "/tile.glb, 51 nodes (46 placements), "), std::string::npos)
        << report;
    // Two tiles of 256 pixels each way make 512, the same figure as the albedo's size but reached
    // differently.
    EXPECT_EQ(png_size(dir / "map.png"), std::make_pair(512u, 512u));
    EXPECT_NE(report.find("map png    " + dir.string() + "/map.png, 512 x 512, 4 tiles at "), std::string::npos) << report;
    for (const char *texture : {"Grass", "Rock", "Sand", "Snow", "Shallows"}) {
        EXPECT_TRUE(fs::is_regular_file(dir / "extracted/Tileset/SampleCoast" / (std::string(texture) + ".blp")));
    }

    // A second walk uses the client already there and bakes the same picture.
    std::ostringstream again, again_err;
    const auto second = ironquay::cli::run_demo({dir.string(), 512}, again, again_err);
    ASSERT_EQ(second.exit_code, 0) << again_err.str();
    EXPECT_FALSE(second.wrote_client);
    // The client is already there, so the first stage, "write sample client", drops out and the
    // others keep their order.
    EXPECT_EQ(stage_names(second), std::vector<std::string>(stages.begin() + 1, stages.end()));
    EXPECT_NE(again.str().find("client     the one already in " + dir.string() + "/Data\n"), std::string::npos);
    // Compares the pixel bytes; the two outcomes hold separate images, so comparing the references
    // would tell nothing.
    EXPECT_TRUE(second.albedo->get_data() == outcome.albedo->get_data());
}

// What a baked pixel shows, told apart by colour alone.
enum Ground { kFill, kGrass, kRock, kSand, kSnow, kWater, kOther, kGrounds };

// The first rule that fits wins, so the order matters. The fill colour (102, 140, 76) would also
// pass as grass, since 140 is above both 122 and 96, and must be caught first. Snow stands before
// water because a bluish white such as (190, 200, 240) meets both rules. The sums are made in int,
// so r + 40 cannot wrap.
Ground classify(uint8_t r, uint8_t g, uint8_t b) {
    if (r == 102 && g == 140 && b == 76) return kFill;
    if (b > 200 && r > 180 && g > 190) return kSnow;
    if (b > r + 40 && b > 80) return kWater;
    if (g > r + 20 && g > b + 20) return kGrass;
    if (r > b + 40 && r > 150) return kSand;
    if (std::abs(r - g) < 20 && std::abs(g - b) < 20 && r > 60 && r < 190) return kRock;
    return kOther;
}

TEST(Demo, AlbedoShowsEveryTextureAndPaintsEveryChunk) {
    const fs::path dir = fresh_dir("ironquay_demo_picture");
    std::ostringstream out, err;
    const auto outcome = ironquay::cli::run_demo({dir.string(), 256}, out, err);
    ASSERT_EQ(outcome.exit_code, 0) << err.str();
    const Ref<Image> albedo = outcome.albedo;
    ASSERT_EQ(albedo->get_width(), 256);
    // The loop below steps three bytes per pixel, which holds for this format alone, so another
    // one must stop the test here.
    ASSERT_EQ(albedo->get_format(), Image::FORMAT_RGB8);
    const PackedByteArray data = albedo->get_data();

    std::array<int, kGrounds> counts{};
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Rows follow each other without gaps: the pixel at x = 1, y = 2 starts at (2 * 256 +
            // 1) * 3 = 1539.
            const int64_t i = (int64_t(y) * 256 + x) * 3;
            ++counts[classify(data[i], data[i + 1], data[i + 2])];
        }
    }
    // No chunk keeps the baker's fill colour: each one's base texture was found.
    EXPECT_EQ(counts[kFill], 0);
    const int total = 256 * 256;
    // Of 65536 pixels, grass must take more than 21845 and each other ground more than 655, while
    // fewer than 6553 may match no rule. These are loose bounds, meant to hold when blending
    // shifts a few pixels.
    EXPECT_GT(counts[kGrass], total / 3);
    for (Ground g : {kRock, kSand, kSnow, kWater}) EXPECT_GT(counts[g], total / 100) << g;
    EXPECT_LT(counts[kOther], total / 10);
}

TEST(DemoCommand, WritesAlbedoOfTheRequestedSize) {
    const fs::path dir = fresh_dir("ironquay_demo_exe");
    // The folder is given with a slash at its end; the report below must still show the paths with
    // a single one.
    const ExeRun run = run_exe("demo --size 100 " + dir.string() + "/");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("albedo     " + dir.string() + "/albedo.png, 128 x 128\n"), std::string::npos) << run.out;
    EXPECT_EQ(png_size(dir / "albedo.png"), std::make_pair(128u, 128u)); // the baker's smallest size
    EXPECT_EQ(read_text(dir / "report.txt"), run.out);
}

TEST(SampleCommand, ListsWhatItWroteArchiveByArchive) {
    const fs::path dir = fresh_dir("ironquay_sample_exe");
    const ExeRun run = run_exe("sample " + dir.string());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char *archive : {"common.mpq", "patch.mpq", "enUS/locale-enUS.mpq"}) {
        EXPECT_TRUE(fs::is_regular_file(dir / "Data" / archive)) << archive;
    }
    // The texture line ends in spaces because its size follows, which is left out of the check.
    // The note on a replaced copy shows that the sample has a file in two archives.
    for (const char *line : {"Data/common.mpq (priority 1)\n", "Data/patch.mpq (priority 5)\n",
                             "Data/enUS/locale-enUS.mpq (priority 10)\n", "  Tileset\\SampleCoast\\Grass.blp  ",
                             "  (replaces the copy in common.mpq)\n", "ironquay sample: 3 archives, 23 files, "}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
    }
}

TEST(DemoCommand, ExitCodes) {
    // A plain file where the folder should be, so nothing can be created beneath it and both
    // commands fail at their first archive.
    const fs::path blocker = fresh_dir("ironquay_demo_blocker");
    std::ofstream(blocker) << "not a folder";
    const fs::path broken = fresh_dir("ironquay_demo_broken");
    // The Data folder is already there, so demo takes it for an existing client and tries to open
    // it instead of writing the sample.
    fs::create_directories(broken / "Data");
    std::ofstream(broken / "Data/common.mpq") << "not an archive";

    struct Case {
        std::string args;
        int exit_code;
        std::string in_err; // expected somewhere in standard error ("" for nothing at all)
    };
    // As with the other commands, 2 means the command line was refused and 1 that the work failed.
    // The messages for failed work start with the command's own name and give the path concerned.
    const Case cases[] = {
        {"demo --help", 0, ""},
        {"sample --help", 0, ""},
        {"sample", 2, "DIR is required"},
        {"sample " + ironquay::testing::shell_word(""), 2, "DIR must not be empty"},
        {"demo " + ironquay::testing::shell_word(""), 2, "DIR must not be empty"},
        {"demo --size -1 " + blocker.string(), 2, "--size"},
        {"demo --bogus", 2, "--bogus"},
        {"sample " + blocker.string(), 1, "ironquay sample: cannot write " + blocker.string() + "/Data/common.mpq"},
        {"demo " + blocker.string(), 1, "ironquay demo: cannot write " + blocker.string() + "/Data/common.mpq"},
        {"demo " + broken.string(), 1, "ironquay demo: no archives opened in " + broken.string() + "/Data\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const ExeRun run = run_exe(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        if (c.in_err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.in_err), std::string::npos) << run.err;
        }
    }
    // The broken client's failure is told by the library too, in the report.
    const ExeRun broken_run = run_exe("demo " + broken.string());
    // The library's messages are part of the report on standard output, while the command's own
    // error goes to standard error. The command is run once more because the loop above keeps no
    // output.
    EXPECT_NE(broken_run.out.find("  > [warning] MPQManager: failed to open " + broken.string() + "/Data/common.mpq"),
              std::string::npos)
        << broken_run.out;
    EXPECT_NE(broken_run.out.find("  > [error] MPQManager: no archives found in " + broken.string()), std::string::npos);
}

} // namespace
