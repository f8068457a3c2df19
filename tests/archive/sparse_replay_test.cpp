// The replay of the archive library's sparse decoder: a run of literal bytes may not reach past the end of
// what the decoder is given, as the library would read on past its buffer.
#include "archive/sparse_replay.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SparseReplay, RefusesALiteralRunPastTheEndOfItsInput) {
    const struct {
        const char *what;
        std::vector<uint8_t> stream;
        uint64_t capacity;
        bool passes;
    } cases[] = {
        {"three literals, then five zeros", {0, 0, 0, 8, 0x82, 'a', 'b', 'c', 0x02}, 8, true},
        {"six literals announced, two stored", {0, 0, 0, 8, 0x85, 'a', 'b'}, 8, false},
        {"the last control byte announces one literal", {0, 0, 0, 8, 0x82, 'a', 'b', 'c', 0x80}, 8, false},
        {"a run is cut to the output left", {0, 0, 0, 2, 0x85, 'a', 'b'}, 8, true},
        {"no output left: runs copy nothing", {0, 0, 0, 0, 0xFF, 0xFF}, 8, true},
        {"too short: the library refuses it", {0, 0, 0, 8}, 8, true},
        {"a size above the room: the library refuses it", {0, 0, 1, 0, 0xFF}, 8, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ironquay::sparse_stays_in_input(ironquay::ByteSpan(c.stream.data(), c.stream.size()), c.capacity),
                  c.passes);
    }
}

} // namespace
