#pragma once
// The archive library's Huffman decoder has no bounds of its own: its adaptive tree lives in a fixed
// buffer of 515 items, one more leaf and branch for every "new byte" code the stream sends, and it takes
// each next item without asking whether the buffer has one left; its bit reader reads on past the end
// of its input. A stream whose codes name bytes the tree already holds, which its own compressor never
// sends, so overruns the tree into the library's pointers and the process dies. This is the same decoder,
// step for step, on bounded storage, run before the library is given the unit: where the library would
// take a 516th item, read a byte past its input or follow a link no tree has, it says no.
#include "common/byte_reader.h"

#include <cstdint>
#include <vector>

namespace ironquay {

// Whether the library's Huffman decoder, given input (a unit's bytes after its compression byte) and room
// for capacity bytes of output, stays within its tree and its input. Streams the library fails on cleanly
// (an unknown weight table, a code that runs into the end of the input at a byte boundary) pass: the
// library reports them as errors on its own. When decoded is given it receives the bytes the library
// would produce.
bool huffman_stays_in_bounds(ByteSpan input, uint64_t capacity, std::vector<uint8_t> *decoded = nullptr);

} // namespace ironquay
