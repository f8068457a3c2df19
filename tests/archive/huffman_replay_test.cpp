// The replay of the archive library's Huffman decoder that runs before the library is given a unit: it
// has to follow the library exactly on what the library's compressor writes and on damaged streams alike,
// and say no where the library would leave its tree or its input.
#include "archive/huffman_replay.h"

#include "writers/mpq_maker.h"

#include <StormLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using ironquay::ByteSpan;
using ironquay::huffman_stays_in_bounds;
using Bytes = std::vector<uint8_t>;

// A unit as the library's compressor writes it with compressions: the compression byte, then the stream.
// Empty when the compressor kept the bytes as they are.
Bytes compress(const Bytes &bytes, uint32_t compressions) {
    Bytes unit(bytes.size() + 1024);
    int size = static_cast<int>(unit.size());
    if (!SCompCompress(unit.data(), &size, const_cast<uint8_t *>(bytes.data()), static_cast<int>(bytes.size()),
                       compressions, 0, 0) ||
        size >= static_cast<int>(bytes.size()) || unit[0] != compressions)
        return {};
    unit.resize(static_cast<size_t>(size));
    return unit;
}

// The library's Huffman decoding of unit's stream (whatever its compression byte names) into room for
// capacity bytes; empty when the library fails.
Bytes library_huffman(Bytes unit, size_t capacity) {
    unit[0] = MPQ_COMPRESSION_HUFFMANN;
    Bytes out(capacity);
    int size = static_cast<int>(capacity);
    if (!SCompDecompress(out.data(), &size, unit.data(), static_cast<int>(unit.size()))) return {};
    out.resize(static_cast<size_t>(size));
    return out;
}

Bytes replayed(const Bytes &unit, size_t capacity, bool *passes) {
    Bytes decoded;
    *passes = huffman_stays_in_bounds(ByteSpan(unit.data() + 1, unit.size() - 1), capacity, &decoded);
    return decoded;
}

std::vector<Bytes> sample_inputs() {
    std::mt19937 random(7);
    Bytes noise(3000);
    for (uint8_t &b : noise) b = static_cast<uint8_t>(random() % 200);
    Bytes every_value(2048);
    for (size_t i = 0; i < every_value.size(); ++i) every_value[i] = static_cast<uint8_t>(i * 37 % 256);
    return {ironquay::writers::text_like_bytes(9000), noise, every_value, ironquay::writers::wave_file_bytes(3000, 1),
            ironquay::writers::wave_file_bytes(3000, 2), Bytes(5000, 'x')};
}

// Huffman alone, and under ADPCM as sound is written (the stream then carries ADPCM's output): the
// replay passes every stream, and decodes it to what the library does.
TEST(HuffmanReplay, FollowsTheLibraryOnWhatItsCompressorWrites) {
    const uint32_t masks[] = {MPQ_COMPRESSION_HUFFMANN, MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_HUFFMANN,
                              MPQ_COMPRESSION_ADPCM_STEREO | MPQ_COMPRESSION_HUFFMANN};
    size_t compared = 0;
    for (const Bytes &input : sample_inputs()) {
        for (uint32_t mask : masks) {
            SCOPED_TRACE(std::to_string(input.size()) + " bytes, compressions " + std::to_string(mask));
            const Bytes unit = compress(input, mask);
            if (unit.empty()) continue;
            bool passes = false;
            const Bytes decoded = replayed(unit, input.size(), &passes);
            EXPECT_TRUE(passes);
            const Bytes library = library_huffman(unit, input.size());
            if (library.empty()) {
                // Long runs of one byte: older releases' decoder stops short of its own compressor's end, on
                // an error; the replay stops where it does.
                EXPECT_LT(decoded.size(), input.size());
            } else if (decoded.size() < library.size()) {
                // Newer releases bound their own decoder and go on past that error; up to it, both agree.
                EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), library.begin()));
            } else {
                EXPECT_EQ(decoded, library);
                if (mask == MPQ_COMPRESSION_HUFFMANN) {
                    EXPECT_EQ(decoded, input);
                }
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, 12u);
}

TEST(HuffmanReplay, RefusesWhatWouldTakeTheLibraryOutOfBounds) {
    const struct {
        const char *what;
        Bytes stream;
        uint64_t capacity;
        bool passes;
    } cases[] = {
        // Table 3 starts with every byte in the tree, all 515 items used: the new-byte code takes a 516th.
        {"a new byte for a tree that holds every byte", {0x03, 0x95, 0x01, 0x00, 0x00}, 4096, false},
        {"the same, with room for one byte that it never reaches", {0x03, 0x95, 0x01, 0x00, 0x00}, 1, false},
        {"no stream at all: the table byte is past the end", {}, 4096, false},
        {"the lightest code runs past the last byte", {0x03, 0x00}, 4096, false},
        {"a table the library does not know fails cleanly", {0x0F, 0x00, 0x00}, 4096, true},
        {"no room: the library decodes nothing", {0x03, 0x95, 0x01}, 0, true},
        {"input ending at a code boundary fails cleanly", {0x00}, 4096, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(huffman_stays_in_bounds(ByteSpan(c.stream.data(), c.stream.size()), c.capacity), c.passes);
    }
}

// Damaged streams: whatever the replay passes, the library decodes without harm and to the same bytes. A
// stream the replay passed wrongly would overrun the library's tree here and end the test binary.
TEST(HuffmanReplay, DamagedStreamsItPassesDecodeAsInTheLibrary) {
    std::mt19937 random(11);
    const std::vector<Bytes> inputs = sample_inputs();
    size_t passed = 0;
    size_t refused = 0;
    for (int round = 0; round < 600; ++round) {
        const Bytes &input = inputs[random() % inputs.size()];
        Bytes unit = compress(input, MPQ_COMPRESSION_HUFFMANN);
        if (unit.size() < 3) continue;
        if (random() % 3 == 0) unit[1] = static_cast<uint8_t>(random() % 9); // another starting table
        for (int change = 1 + random() % 3; change > 0; --change) {
            const size_t at = 2 + random() % (unit.size() - 2);
            switch (random() % 3) {
            case 0: unit[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
            case 1: unit[at] = static_cast<uint8_t>(random()); break;
            default: unit.resize(at + 1); break;
            }
        }
        // One byte more room than stored, so that the library never takes the unit as stored.
        const size_t capacity = input.size() + 1;
        bool passes = false;
        const Bytes decoded = replayed(unit, capacity, &passes);
        if (!passes) {
            ++refused;
            continue;
        }
        ++passed;
        const Bytes library = library_huffman(unit, capacity);
        if (library.empty()) {
            // The library refused the unit: older releases on the error where the replay stops too, newer
            // ones also when the input ends at the symbol they decode past a full buffer. Nothing to compare.
        } else if (decoded.size() < library.size()) {
            // A release that bounds its own decoder goes on where the replay stops on an error; up to there
            // both give the same bytes.
            EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), library.begin())) << "round " << round;
        } else {
            EXPECT_EQ(decoded, library) << "round " << round;
        }
    }
    EXPECT_GT(passed, 300u);
    EXPECT_GT(refused, 5u);
}

} // namespace
