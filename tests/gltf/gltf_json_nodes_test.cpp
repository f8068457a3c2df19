// Nodes written as JSON directly must read as tinygltf's own JSON for them reads: the same keys and values,
// numbers that read back to the same doubles, and strings escaped the same way.
#include "gltf/gltf_json_nodes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace {

using ironquay::gltf::append_json_number;
using ironquay::gltf::append_nodes_json;

// append_json_number adds to the end of its argument, so starting from an empty string leaves the
// number's text alone.
std::string number(double value) {
    std::string out;
    append_json_number(value, out);
    return out;
}

// tinygltf's JSON for the nodes: the "nodes" array of a model holding only them.
nlohmann::json tinygltf_nodes(const std::vector<tinygltf::Node> &nodes) {
    tinygltf::Model model;
    model.nodes = nodes;
    std::ostringstream out;
    tinygltf::TinyGLTF writer;
    EXPECT_TRUE(writer.WriteGltfSceneToStream(&model, out, false, false));
    return nlohmann::json::parse(out.str()).at("nodes");
}

// The table fixes the form: whole numbers keep a .0, zero keeps its sign, and NaN and the
// infinities become null, as JSON has no number for them. Both edges of plain notation are
// covered: 0.0001 stays plain while 0.00001 becomes 1e-05, and 123456789012345.0 stays plain while
// 1e15 becomes 1e+15.
TEST(GltfJsonNodes, NumbersAreWrittenAsTheJsonPrinterWritesThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.0, "0.0"},          {-0.0, "-0.0"},       {1.0, "1.0"},           {-3.0, "-3.0"},
        {0.5, "0.5"},          {1.2000000476837158, "1.2000000476837158"},  {17003.458984375, "17003.458984375"},
        {0.0001, "0.0001"},    {0.00001, "1e-05"},   {1.5e-7, "1.5e-07"},    {123456789012345.0, "123456789012345.0"},
        {1e15, "1e+15"},       {2.5e16, "2.5e+16"},  {-1.25e300, "-1.25e+300"}, {5e-324, "5e-324"},
        {nan, "null"},         {inf, "null"},        {-inf, "null"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(number(c.value), c.text);
        // The printer tinygltf serialises with agrees wherever the value is finite.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(number(c.value), nlohmann::json(c.value).dump());
        }
    }
    // Any double, and in particular floats widened to doubles as the exporters store them, reads back as
    // itself.
    std::mt19937_64 random(27);
    // The seed is fixed, so each run tries the same values and a failure can be repeated.
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Even rounds use the raw 64 bits as a double. Odd rounds build a float of ordinary size:
        // a whole number from -500000 to 499999 times a power of two from -40 to 23. A remainder
        // of 500003 with top six bits of 41 gives 3 * 2 = 6.0.
        if (i % 2) value = double(float(std::ldexp(double(bits % 1000000) - 500000.0, int(bits >> 58) - 40)));
        // Raw bits can spell an infinity or a NaN; those are written as null and cannot read back
        // as a number.
        if (!std::isfinite(value)) continue;
        const std::string text = number(value);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        ASSERT_EQ(nlohmann::json::parse(text).get<double>(), value) << text;
    }
}

TEST(GltfJsonNodes, NodesReadAsTinygltfsOwnAndWhatTheyCannotHoldIsLeftToIt) {
    std::vector<tinygltf::Node> nodes(4);
    nodes[0].name = "root";
    nodes[0].children = {1, 2, 3};
    // Covers the short escapes, a control character without one (bell), DEL, and UTF-8 sequences
    // of two, three and four bytes.
    nodes[1].name = "quote \" backslash \\ newline \n tab \t bell \x07 del \x7f accents \xc3\xa9\xe6\xb8\xaf \xf0\x9f\x8c\xb2";
    nodes[1].mesh = 4;
    nodes[1].translation = {17003.458984375, -0.0, 1e-5};
    nodes[1].rotation = {0.0, 0.3826834261417389, 0.0, 0.9238795042037964};
    nodes[1].scale = {1.2000000476837158, 1.0, 0.5};
    // One extra of each kind the direct writer takes: integer, string, double and boolean. The
    // integer must come out as 100007, without the .0 a double would get.
    nodes[1].extras = tinygltf::Value(tinygltf::Value::Object{{"unique_id", tinygltf::Value(100007)},
                                                              {"model", tinygltf::Value(std::string("World\\Tree.m2"))},
                                                              {"weight", tinygltf::Value(0.25)},
                                                              {"shown", tinygltf::Value(true)}});
    nodes[2].matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // Index 0 is a real skin; tinygltf marks an unset index with -1, so a writer testing for
    // non-zero would drop it.
    nodes[2].skin = 0;
    nodes[2].camera = 1;
    nodes[2].weights = {0.5, 0.25};
    nodes[3].name = "joint";
    nodes[3].translation = {0.0, 2.0, 0.0};

    // Text already in the string must survive, which shows that the writer appends. The prefix is
    // 7 characters long, hence the substr(7) below.
    std::string out = "prefix ";
    ASSERT_TRUE(append_nodes_json(nodes, out));
    ASSERT_EQ(out.rfind("prefix ", 0), 0u);
    const std::string text = out.substr(7);
    // Compares the parsed values, where the order of keys plays no part. The text comparison after
    // it is stricter: nlohmann's objects keep their keys sorted, so the writer must emit them in
    // that order too.
    EXPECT_EQ(nlohmann::json::parse(text), tinygltf_nodes(nodes));
    EXPECT_EQ(text, tinygltf_nodes(nodes).dump()); // the very same text where no number is a tie

    struct Refused {
        const char *why;
        void (*change)(tinygltf::Node &);
    };
    // Each entry makes one change that the writer must refuse. Of the broken strings, \xc3 is
    // followed by a byte that does not continue it, \xed\xa0\x80 encodes the surrogate U+D800, and
    // \xc0\xaf spells a slash in two bytes where one is required.
    const Refused refused[] = {
        {"an extension", [](tinygltf::Node &n) { n.extensions["KHR_example"] = tinygltf::Value(tinygltf::Value::Object{}); }},
        {"extras that are not an object", [](tinygltf::Node &n) { n.extras = tinygltf::Value(3); }},
        {"an array in the extras", [](tinygltf::Node &n) {
             n.extras = tinygltf::Value(tinygltf::Value::Object{{"list", tinygltf::Value(tinygltf::Value::Array{})}});
         }},
        {"a name that is not UTF-8", [](tinygltf::Node &n) { n.name = "bad \xc3\x28 byte"; }},
        {"a surrogate in the name", [](tinygltf::Node &n) { n.name = "\xed\xa0\x80"; }},
        {"an overlong form in the extras", [](tinygltf::Node &n) {
             n.extras = tinygltf::Value(tinygltf::Value::Object{{"model", tinygltf::Value(std::string("\xc0\xaf"))}});
         }},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.why);
        std::vector<tinygltf::Node> changed = nodes;
        // The last node is the one changed, so three good nodes come before the refusal. The
        // string must still be exactly the prefix afterwards: a refusal leaves no partial output,
        // and the caller can use tinygltf's JSON instead.
        r.change(changed[3]);
        std::string kept = "prefix ";
        EXPECT_FALSE(append_nodes_json(changed, kept));
        EXPECT_EQ(kept, "prefix ");
    }
}

} // namespace
