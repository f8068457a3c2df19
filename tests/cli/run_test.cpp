// `ironquay run`: the step protocol, typed values in both directions, and exit codes.
#include "cli/runner.h"

#include "support/shell.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

// The runner prints one JSON line per step, so lines[i] is the report of step i and the tests
// below index it that way. A script that is refused as a whole leaves lines empty and puts its
// complaint in err.
struct RunOutput {
    int exit_code;
    std::vector<Json> lines;
    std::string err;
};

// Runs a script in this process, with string streams standing in for the two outputs. The members
// of a braced initialiser are evaluated left to right, so run_script has finished before err.str()
// is read; putting err ahead of exit_code would capture an empty string.
RunOutput run(const std::string &script) {
    std::ostringstream out, err;
    RunOutput r{ironquay::cli::run_script(script, out, err), {}, err.str()};
    std::istringstream lines(out.str());
    // Json::parse throws on text that is not one whole JSON value, so a stray line on the output
    // fails the test that caused it.
    for (std::string line; std::getline(lines, line);) r.lines.push_back(Json::parse(line));
    return r;
}

// Each value is decoded by "let", held under a name and encoded again by "show". The output must
// equal the input, so the list uses the form the runner itself prints; other accepted spellings,
// such as byte lists, have their own test.
TEST(RunScript, TypedValuesRoundTripThroughLetAndShow) {
    const char *values[] = {
        R"(null)",
        R"(true)",
        R"(-12)",
        R"(1.5)",
        R"(-0.0)",
        R"(2.0)",
        R"("caf\u00e9 \u2192")",
        R"([1, "a", [2.5]])",
        R"({"b": 1, "a": {"z": null, "y": [true]}})",
        R"({"@type": "Vector2", "value": [1.0, -2.5]})",
        R"({"@type": "Vector3", "value": [1.0, 2.0, 3.0]})",
        R"({"@type": "Vector4", "value": [1.0, 2.0, 3.0, 4.0]})",
        R"({"@type": "Quaternion", "value": [0.0, 0.0, 0.0, 1.0]})",
        R"({"@type": "Color", "value": [1.0, 0.5, 0.25, 1.0]})",
        R"({"@type": "PackedByteArray", "base64": "AAEC/w=="})",
        R"({"@type": "PackedInt32Array", "value": [1, -2, 2147483647]})",
        R"({"@type": "PackedInt64Array", "value": [1, -9000000000]})",
        R"({"@type": "PackedFloat32Array", "value": [0.5, -0.0]})",
        R"({"@type": "PackedFloat64Array", "value": [0.1]})",
        R"({"@type": "PackedStringArray", "value": ["a", "b\\c"]})",
        R"({"@type": "PackedVector2Array", "value": [[1.0, 2.0]]})",
        R"({"@type": "PackedVector3Array", "value": [[1.0, 2.0, 3.0]]})",
        R"({"@type": "PackedVector4Array", "value": [[1.0, 2.0, 3.0, 4.0]]})",
        R"({"@type": "PackedColorArray", "value": [[1.0, 0.0, 0.0, 1.0]]})",
        R"({"@type": "Image", "width": 1, "height": 1, "format": "RGBA8", "mipmaps": false, "base64": "AQIDBA=="})",
        R"({"@type": "Dictionary", "entries": [[1, "one"], ["two", 2]]})",
        R"({"@type": "float", "value": "nan"})",
        R"({"@type": "float", "value": "-inf"})",
    };
    for (const char *value : values) {
        SCOPED_TRACE(value);
        const Json expected = Json::parse(value);
        // Step 0 stores the value and step 1 shows it, so the round trip is read from the second
        // line.
        RunOutput r = run("[{\"let\": \"v\", \"value\": " + std::string(value) + "}, {\"show\": \"v\"}]");
        ASSERT_EQ(r.exit_code, 0);
        // Stops the test here if a line is missing, as the checks below index lines[1].
        ASSERT_EQ(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[1]["result"], expected);
        EXPECT_EQ(r.lines[1]["step"], 1);
    }
    // Floats keep their kind in the text: -0.0 and 2.0 do not turn into integers.
    RunOutput r = run(R"([{"let": "v", "value": [-0.0, 2.0, 3]}])");
    // JSON numbers compare by value, so 2.0 equals 2 and -0.0 equals 0, and the loop above would
    // not notice a float that became an integer. Only the dumped text tells them apart.
    std::ostringstream text;
    text << r.lines[0]["result"].dump();
    EXPECT_EQ(text.str(), "[-0.0,2.0,3]");
}

TEST(RunScript, PackedBytesAcceptValueListsAndFiles) {
    // With '/' only, as it goes into JSON unescaped.
    const std::string path = (std::filesystem::path(::testing::TempDir()) / "run_bytes.bin").generic_string();
    {
        // The inner block closes the stream, so both bytes are on disk before the script reads the
        // file.
        std::ofstream f(path, std::ios::binary);
        f << "AB";
    }
    RunOutput r = run(R"([{"let": "a", "value": {"@type": "PackedByteArray", "value": [65, 66, 300]}},
                          {"let": "b", "value": {"@type": "PackedByteArray", "file": ")" + path + R"("}}])");
    ASSERT_EQ(r.lines.size(), 2u) << r.err;
    // List entries are cut to their low eight bits: 300 - 256 = 44, so the bytes are 65, 66, 44
    // and encode as "QUIs".
    EXPECT_EQ(r.lines[0]["result"]["base64"], "QUIs");
    // The file holds just the two bytes 65 and 66, hence the padding sign at the end.
    EXPECT_EQ(r.lines[1]["result"]["base64"], "QUI=");
}

TEST(RunScript, StepsCallMethodsWithDefaultsAndReportStepErrors) {
    // One script mixes good and failing steps to show that a failure is reported on its own line
    // and the following steps still run. Variables live across steps: "m" is created in step 0,
    // used by later calls and gone after step 10 frees it.
    RunOutput r = run(R"([
        {"new": "MPQManager", "as": "m"},
        {"call": "m", "method": "list_files"},
        {"call": "m", "method": "list_files", "args": ["*", "extra"]},
        {"call": "m", "method": "get_archive_count", "as": "n"},
        {"show": "n"},
        {"call": "nobody", "method": "close"},
        {"new": "NoSuchClass", "as": "x"},
        {"call": "m", "method": "no_such_method"},
        {"launch": "m"},
        {"call": "m", "method": "open_client", "args": ["/nonexistent-client", "enUS"]},
        {"free": "m"},
        {"call": "m", "method": "close"}
    ])");
    // Step errors do not change the exit code; it is 0 as long as the script itself could be read
    // and run.
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.lines.size(), 12u);
    EXPECT_EQ(r.lines[0]["result"], Json::parse(R"({"@type": "Object", "class": "MPQManager"})"));
    // "list_files" is called without arguments here, so its mask comes from the method's default.
    EXPECT_EQ(r.lines[1]["result"], Json::parse(R"({"@type": "PackedStringArray", "value": []})"));
    EXPECT_TRUE(r.lines[2].contains("error"));
    // A call that stores its result with "as" still prints it; the next step shows the stored
    // copy.
    EXPECT_EQ(r.lines[3]["result"], 0);
    EXPECT_EQ(r.lines[4]["result"], 0);
    // The failures in order: one argument too many, an unknown variable, an unknown class, an
    // unknown method, an unknown kind of step, and an object used after it was freed. Such a line
    // carries "error" and its step number but no "result".
    for (int step : {2, 5, 6, 7, 8, 11}) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(r.lines[step].contains("error"));
        EXPECT_FALSE(r.lines[step].contains("result"));
        EXPECT_EQ(r.lines[step]["step"], step);
    }
    // Finding no archives is an ordinary return value of 0, not a step error. What the class
    // logged meanwhile is attached to the same line as pairs of kind and text.
    EXPECT_EQ(r.lines[9]["result"], 0);
    EXPECT_EQ(r.lines[9]["messages"],
              Json::parse(R"([["error", "MPQManager: no archives found in /nonexistent-client"]])"));
}

TEST(RunScript, DictionaryArgumentsStayShared) {
    // As in the engine, a dictionary passed by variable is the caller's own: what the baker adds to its
    // image cache is there afterwards (a missing texture is cached as null, so it is tried once).
    RunOutput r = run(R"([
        {"let": "cache", "value": {}},
        {"let": "tile", "value": {"textures": ["Tileset\\Missing.blp"],
                                  "chunks": [{"index_x": 0, "index_y": 0, "layers": [{"texture_id": 0}],
                                              "alpha_maps": []}]}},
        {"new": "ADTBaker", "as": "baker"},
        {"call": "baker", "method": "bake_tile_albedo",
         "args": [{"@var": "tile"}, {"@var": "cache"}, "/nonexistent-textures", 16]},
        {"show": "cache"}
    ])");
    ASSERT_EQ(r.lines.size(), 5u);
    // The bake still returns an image although its only texture cannot be found.
    EXPECT_EQ(r.lines[3]["result"]["@type"], "Image");
    // The cache went in as {"@var": "cache"} and is shown by a later step, so the null entry is
    // visible only if the call worked on the stored dictionary and not on a copy.
    EXPECT_EQ(r.lines[4]["result"], Json::parse(R"({"Tileset\\Missing.blp": null})"));
}

TEST(RunScript, ValuesNestedTooDeeplyAreStepErrors) {
    // Every value is a level, a leaf included, and a typed dictionary's keys and values lie one level below
    // it: 512 levels decode, one more is refused,
    // and a script nested 20,000 levels deep is a step error rather than a stack overflow.
    const auto nested = [](int depth, const std::string &open, const std::string &close, const std::string &core) {
        // Builds text with depth openings, then the core, then as many closings: depth 2 with
        // brackets and an empty core gives [[]].
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += core;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    const std::string too_deep = "value nested too deeply (more than 512 levels)";
    // With an empty core the innermost bracket pair is the last level, so 512 brackets are 512
    // levels. With core 1 the number is a level of its own, so 511 objects reach 512. The typed
    // dictionary takes one level itself, leaving 511 for the arrays in its entry.
    const struct {
        std::string value;
        bool accepted;
    } cases[] = {
        {nested(512, "[", "]", ""), true},
        {nested(513, "[", "]", ""), false},
        {nested(511, "{\"a\":", "}", "1"), true},
        {nested(512, "{\"a\":", "}", "1"), false},
        {R"({"@type": "Dictionary", "entries": [[1, )" + nested(511, "[", "]", "") + "]]}", true},
        {R"({"@type": "Dictionary", "entries": [[1, )" + nested(512, "[", "]", "") + "]]}", false},
        {nested(20000, "[", "]", ""), false},
    };
    for (const auto &c : cases) {
        const RunOutput r = run(R"([{"let": "v", "value": )" + c.value + "}]");
        ASSERT_EQ(r.exit_code, 0);
        // The refusal is reported as the step's single line, even for the 20,000 level script.
        ASSERT_EQ(r.lines.size(), 1u);
        if (c.accepted) {
            // A failure prints the length of the text, since the value itself may be tens of
            // thousands of brackets.
            EXPECT_TRUE(r.lines[0].contains("result")) << c.value.size();
        } else {
            // value() falls back to an empty string when there is no "error", so a wrongly
            // accepted value fails the comparison instead of throwing.
            EXPECT_EQ(r.lines[0].value("error", ""), too_deep) << c.value.size();
        }
    }
}

TEST(RunScript, MalformedScriptsExitWithTwo) {
    // An unclosed array, an object where the list of steps should be, and empty text. All are
    // refused before a step runs, so nothing is printed but the message on the error stream.
    for (const char *bad : {"[1,", "{\"new\": \"MPQManager\"}", ""}) {
        SCOPED_TRACE(bad);
        RunOutput r = run(bad);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.lines.empty());
        EXPECT_FALSE(r.err.empty());
    }
    // An unknown "@type" is valid JSON, so it fails only its own step and the exit code stays 0.
    // The variable is then never set, which is why the "show" after it fails too.
    RunOutput bad_type = run(R"([{"let": "v", "value": {"@type": "Matrix", "value": []}}, {"show": "v"}])");
    EXPECT_EQ(bad_type.exit_code, 0);
    EXPECT_TRUE(bad_type.lines[0].contains("error"));
    EXPECT_TRUE(bad_type.lines[1].contains("error"));
}

// Runs the built program through the shell, to cover what the in-process tests cannot: argument
// handling, reading from a file or standard input, and the process's own exit status.
TEST(RunCommand, ExitCodesOfTheBinary) {
    const std::string exe = ironquay::testing::program_word(IRONQUAY_EXE);
    const std::string dir = ::testing::TempDir();
    {
        // The unnamed stream is destroyed at the end of the statement, so the file is complete
        // before the program starts.
        std::ofstream(dir + "ok.json") << R"([{"let": "v", "value": 1}])";
        std::ofstream(dir + "bad.json") << "[";
    }
    // Both output streams are discarded, as only the exit status matters here.
    auto status = [](const std::string &cmd) {
        return ironquay::testing::run_command_line(cmd + " >" + ironquay::testing::null_device() + " 2>&1");
    };
    EXPECT_EQ(status(exe + " run " + dir + "ok.json"), 0);
    EXPECT_EQ(status(exe + " run " + dir + "bad.json"), 2);
    // A dash in place of the file name reads the script from standard input.
    EXPECT_EQ(status(exe + " run - < " + dir + "ok.json"), 0);
    // A script that cannot be opened gives 1, while malformed JSON and a missing argument both
    // give 2.
    EXPECT_EQ(status(exe + " run " + dir + "missing.json"), 1);
    EXPECT_EQ(status(exe + " run"), 2);
    EXPECT_EQ(status(exe + " run --help"), 0);
}

} // namespace
