#pragma once
// Little-endian byte building, the counterpart of the library's bounds-checked reader: every writer lays
// out its format with it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ironquay::writers {

class ByteWriter {
public:
    std::vector<uint8_t> bytes;

    size_t size() const { return bytes.size(); }
    ByteWriter &u8(uint8_t v) { bytes.push_back(v); return *this; }
    ByteWriter &u16(uint16_t v) { return raw(&v, 2); }
    ByteWriter &i16(int16_t v) { return raw(&v, 2); }
    ByteWriter &u32(uint32_t v) { return raw(&v, 4); }
    ByteWriter &i32(int32_t v) { return raw(&v, 4); }
    ByteWriter &f32(float v) { return raw(&v, 4); }
    ByteWriter &zeros(size_t n) { bytes.insert(bytes.end(), n, 0); return *this; }
    ByteWriter &raw(const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    ByteWriter &append(const std::vector<uint8_t> &other) { return raw(other.data(), other.size()); }
    // The text's bytes followed by one NUL.
    ByteWriter &cstr(const std::string &s) { raw(s.data(), s.size()); return u8(0); }
    // A chunk as the chunked formats store it: the name reversed, the payload size, the payload.
    ByteWriter &chunk(const char (&tag)[5], const std::vector<uint8_t> &payload) {
        for (int i = 3; i >= 0; --i) u8(static_cast<uint8_t>(tag[i]));
        u32(static_cast<uint32_t>(payload.size()));
        return append(payload);
    }
    // Overwrites 4 bytes at offset (for patching counts and offsets after the fact).
    void patch_u32(size_t offset, uint32_t v) { std::memcpy(bytes.data() + offset, &v, 4); }
};

// Writes bytes to path (UTF-8), replacing the file; false on failure.
bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace ironquay::writers
