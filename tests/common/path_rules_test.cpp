// The rule every name read from a game file or an archive passes before it becomes a path beneath a
// folder: extraction and the terrain baker both rely on it.
#include "common/path_rules.h"

#include <gtest/gtest.h>

namespace ironquay {
namespace {

TEST(StaysInside, NamesTable) {
    struct Case {
        const char *name;
        bool inside;
    } cases[] = {
        {"Tileset\\Grass.blp", true},
        {"a/b/c.blp", true},
        {"a..b.blp", true},
        {"..hidden\\x.blp", true},
        {"x..\\y.blp", true},
        {"a/.../b", true},
        {".", true},
        {"ab:c.blp", true}, // a colon past the first character is no drive
        {"\xC3\xA9t\xC3\xA9.blp", true},

        {"", false},
        {"..", false},
        {"..\\x.blp", false},
        {"../x.blp", false},
        {"a\\..", false},
        {"a/..", false},
        {"a/../b.blp", false},
        {"a\\..\\..\\x.blp", false},
        {"a/..\\b", false}, // either separator ends a level
        {"\\x.blp", false},
        {"/etc/x.blp", false},
        {"C:\\x.blp", false},
        {"c:x.blp", false},
        {"1:x", false},                // Windows takes any character before the colon as a drive
        {"\xE9:x.blp", false},         // one byte a character
        {"\xC3\xA9:x.blp", false},     // the same character in UTF-8
        {"\xE6\x97\xA5:x", false},     // three bytes
        {"\xF0\x9F\x98\x80:x", false}, // four bytes
    };
    for (const Case &c : cases) EXPECT_EQ(stays_inside(c.name), c.inside) << '"' << c.name << '"';
}

} // namespace
} // namespace ironquay
