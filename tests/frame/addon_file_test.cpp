// The addon's extension file: what Godot reads to load the library, and the copy of it the build page shows.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers have to check for
// that. Binary mode keeps the bytes as stored, including carriage returns.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file's lines less comments and blank lines, as the engine's config reader sees them.
std::vector<std::string> meaningful_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Must come before the blank test, or an empty line with a Windows ending would count as
        // content.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a semicolon in the first column marks a comment; an indented one is kept as
        // content.
        if (line.empty() || line[0] == ';') continue;
        out.push_back(line);
    }
    return out;
}

const std::string kFile = std::string(IRONQUAY_SOURCE_DIR) + "/addons/ironquay/ironquay.gdextension";

TEST(AddonFile, NamesTheEntryTheMinimumAndALibraryPerPlatformAndBuild) {
    const std::vector<std::string> lines = meaningful_lines(read_text(kFile));
    ASSERT_FALSE(lines.empty()) << kFile;
    std::map<std::string, std::string> values;
    for (const std::string &line : lines) {
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 3);
    }
    EXPECT_EQ(values["entry_symbol"], "\"ironquay_init\"");
    EXPECT_EQ(values["compatibility_minimum"], "\"4.5\"");
    // The names the engine build gives its library (CMakeLists.txt), inside the addon's bin/, for exactly
    // the platforms the release builds: a line for a library nobody builds would send the engine after it.
    const std::pair<const char *, const char *> platforms[] = {{"linux", "so"}, {"windows", "dll"}};
    size_t library_lines = 0;
    for (const auto &[key, value] : values) {
        library_lines += value.rfind("\"res://", 0) == 0;
    }
    for (const auto &[platform, ext] : platforms) {
        const std::string file = "\"res://addons/ironquay/bin/libironquay." + std::string(platform) + ".x86_64." + ext + "\"";
        for (const char *build : {"debug", "release"}) {
            const std::string key = std::string(platform) + "." + build + ".x86_64";
            EXPECT_EQ(values[key], file) << key;
        }
    }
    EXPECT_EQ(library_lines, 4u) << "a platform line beyond Linux and Windows on x86_64";
}

TEST(AddonFile, TheBuildPageShowsItAsItIs) {
    const std::string page = read_text(std::string(IRONQUAY_SOURCE_DIR) + "/docs/building.md");
    const std::string fence = "```ini\n";
    const size_t start = page.find(fence);
    ASSERT_NE(start, std::string::npos) << "docs/building.md has no ini listing";
    // The search starts past the opening fence, since the same three backticks begin it and would
    // be found first.
    const size_t end = page.find("```", start + fence.size());
    ASSERT_NE(end, std::string::npos);
    // Comments, blank lines and line endings may differ between the two; the remaining lines must
    // match in order.
    EXPECT_EQ(meaningful_lines(page.substr(start + fence.size(), end - start - fence.size())),
              meaningful_lines(read_text(kFile)));
}

} // namespace
