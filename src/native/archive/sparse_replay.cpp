#include "archive/sparse_replay.h"

#include <algorithm>

namespace ironquay {

namespace {

// The stream starts with the size it decodes to, big-endian; a byte with its high bit set is followed by
// (low bits + 1) literal bytes, one without it stands for (low bits + 3) zeros.
constexpr uint64_t kSizeBytes = 4;
constexpr uint8_t kLiteralRun = 0x80;
constexpr uint8_t kRunLength = 0x7F;

} // namespace

bool sparse_stays_in_input(ByteSpan input, uint64_t capacity) {
    if (input.size <= kSizeBytes) return true; // the library refuses it
    uint64_t left = 0;
    for (uint64_t i = 0; i < kSizeBytes; ++i) left = (left << 8) | read_u8(input, i);
    if (left > capacity) return true; // likewise
    // The library keeps reading control bytes until the input ends, whether or not output is left; a run
    // is cut to the output left, and the input moves on by what was cut.
    for (uint64_t at = kSizeBytes; at < input.size;) {
        const uint8_t control = read_u8(input, at++);
        const uint64_t wanted = (control & kRunLength) + ((control & kLiteralRun) ? 1u : 3u);
        const uint64_t run = std::min(wanted, left);
        left -= run;
        if ((control & kLiteralRun) == 0) continue;
        if (run > input.size - at) return false;
        at += run;
    }
    return true;
}

} // namespace ironquay
