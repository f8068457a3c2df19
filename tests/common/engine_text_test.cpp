// Names stored NUL-terminated in game files, read one byte a character, and engine strings as UTF-8.
#include "common/engine_text.h"

#include "support/engine_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ironquay {
namespace {

using testing::Bytes;
using testing::span;

TEST(ReadName, EndsAtTheFirstNulOrTheBlock) {
    const Bytes block = {'a', 'b', 0, 'c', 0xE9, 0xFF, 0, 0, 'd', 'e'};
    struct Case {
        uint64_t offset;
        size_t max_bytes;
        size_t length;
        std::u32string name;
    } cases[] = {
        {0, SIZE_MAX, 2, U"ab"},
        {1, SIZE_MAX, 1, U"b"},          // an offset inside a name reads its tail
        {2, SIZE_MAX, 0, U""},           // on a NUL
        {3, SIZE_MAX, 3, U"c\u00E9\u00FF"}, // bytes above 127 are characters of the same code
        {8, SIZE_MAX, 2, U"de"},         // no NUL: the name ends with the block
        {3, 2, 3, U"c\u00E9"},           // cut to max_bytes; the stored length stands
        {0, 0, 2, U""},
        {10, SIZE_MAX, 0, U""},          // at the end
        {UINT64_MAX, SIZE_MAX, 0, U""},  // far past it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(name_length(span(block), c.offset), c.length);
        EXPECT_TRUE(read_name(span(block), c.offset, c.max_bytes) == godot::String(c.name.c_str()));
    }
    EXPECT_EQ(name_length(ByteSpan(), 0), 0u);
    EXPECT_TRUE(read_name(ByteSpan(), 0).is_empty());
}

TEST(EngineText, Utf8BothWays) {
    const std::string utf8 = "K\xC3\xA9p \xE6\x97\xA5 \xF0\x9F\x98\x80";
    const godot::String text = string_from_utf8(utf8);
    EXPECT_TRUE(text == godot::String(U"K\u00E9p \u65E5 \U0001F600"));
    EXPECT_EQ(utf8_of(text), utf8);
    // A name read one byte a character comes back as the UTF-8 of those characters.
    const Bytes latin1 = {0xE9, 0xFF};
    EXPECT_EQ(utf8_of(read_name(span(latin1), 0)), "\xC3\xA9\xC3\xBF");
    EXPECT_EQ(utf8_of(godot::String()), "");
    EXPECT_TRUE(string_from_utf8("").is_empty());
}

} // namespace
} // namespace ironquay
