#pragma once
// The archive library's sparse decoder copies each run of literal bytes its stream announces without
// looking whether the stream holds that many, so a run announced at the end of a unit reads up to 127
// bytes past the library's buffer. This replays its walk over the stream, before the library is given it.
#include "common/byte_reader.h"

#include <cstdint>

namespace ironquay {

// Whether the library's sparse decoder, given input (the unit's bytes after its compression byte, or what
// the compressions undone before it made of them) and room for capacity bytes, reads only within input.
// Streams it fails on cleanly (too short, a size above capacity) pass.
bool sparse_stays_in_input(ByteSpan input, uint64_t capacity);

} // namespace ironquay
