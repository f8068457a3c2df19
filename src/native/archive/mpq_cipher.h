#pragma once
// The archive format's cipher. Hash and block tables, and the sector tables and data of encrypted files,
// are enciphered word by word with a key made from a name.
#include <cstddef>
#include <cstdint>

namespace ironquay {

// The kind of name hash that gives a cipher key (others place names in the hash table).
constexpr uint32_t kMpqKeyHash = 0x300;

// The format's hash of name (compared without regard to case) of the given kind.
uint32_t mpq_name_hash(const char *name, uint32_t hash_kind);

// Deciphers (or, with encrypt, enciphers) in place the whole little-endian words among size bytes with
// key; a trailing part word stays as it is, as the format leaves it.
void crypt_mpq_words(uint8_t *bytes, size_t size, uint32_t key, bool encrypt);

} // namespace ironquay
