/*
 * Derives 32-bit hashes from names and runs a word-chained cipher over a buffer, both drawing on
 * one table of 0x500 generated words. The hash kind sets where in the table a character is looked
 * up, while the cipher takes its words from the last 0x100.
 */
#include "archive/mpq_cipher.h"

#include "common/byte_reader.h"

#include <array>
#include <cctype>
#include <cstring>

namespace ironquay {

namespace {

// The format's cipher table.
uint32_t crypt_word(uint32_t index) {
    static const std::array<uint32_t, 0x500> table = [] {
        std::array<uint32_t, 0x500> out{};
        uint32_t seed = 0x00100001;
        for (uint32_t i = 0; i < 0x100; ++i) {
            // One seed runs through all five blocks of 0x100 before i moves on, so swapping the
            // loops would give a different table.
            for (uint32_t j = i; j < 0x500; j += 0x100) {
                seed = (seed * 125 + 3) % 0x2AAAAB;
                const uint32_t high = (seed & 0xFFFF) << 16;
                seed = (seed * 125 + 3) % 0x2AAAAB;
                out[j] = high | (seed & 0xFFFF);
            }
        }
        return out;
    }();
    return table[index];
}

} // namespace

uint32_t mpq_name_hash(const char *name, uint32_t hash_kind) {
    uint32_t seed1 = 0x7FED7FED, seed2 = 0xEEEEEEEE;
    for (; *name; ++name) {
        const uint32_t c = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(*name)));
        seed1 = crypt_word(hash_kind + c) ^ (seed1 + seed2);
        seed2 = c + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
}

void crypt_mpq_words(uint8_t *bytes, size_t size, uint32_t key, bool encrypt) {
    const ByteSpan span(bytes, size);
    uint32_t seed = 0xEEEEEEEEu;
    for (size_t at = 0; at + sizeof(uint32_t) <= size; at += sizeof(uint32_t)) {
        seed += crypt_word(0x400 + (key & 0xFF));
        const uint32_t word = read_u32(span, at);
        const uint32_t out = word ^ (key + seed);
        // The seed runs on with the plain word either way.
        const uint32_t plain = encrypt ? word : out;
        // The next key depends on the key alone but the seed also on the data, so words must be
        // taken in order from the first.
        key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
        seed = plain + seed + (seed << 5) + 3;
        std::memcpy(bytes + at, &out, sizeof(out));
    }
}

} // namespace ironquay
