#pragma once
// Bounds-checked little-endian reading of game-format bytes. Every parser reads through these: it asks
// `has` once for a record and then reads its fields; a read outside the span yields 0 and never touches
// memory outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ironquay {

struct ByteSpan {
    const uint8_t *data = nullptr;
    size_t size = 0;

    ByteSpan() = default;
    ByteSpan(const uint8_t *p_data, size_t p_size) : data(p_size ? p_data : nullptr), size(p_data ? p_size : 0) {}

    bool empty() const { return size == 0; }

    // True when [offset, offset + count) lies inside the span; immune to wrap-around.
    bool has(uint64_t offset, uint64_t count) const {
        return offset <= size && count <= size - offset;
    }

    // The sub-range [offset, offset + count), or an empty span when it does not fit.
    ByteSpan sub(uint64_t offset, uint64_t count) const {
        if (!has(offset, count)) return ByteSpan();
        return ByteSpan(data + offset, static_cast<size_t>(count));
    }

    // Everything from offset to the end (empty when offset is past the end).
    ByteSpan tail(uint64_t offset) const {
        if (offset >= size) return ByteSpan();
        return ByteSpan(data + offset, size - static_cast<size_t>(offset));
    }

    // Copies count bytes at offset into out; false (and nothing copied) when they do not fit.
    bool copy_to(uint64_t offset, void *out, size_t count) const {
        if (!has(offset, count)) return false;
        if (count) std::memcpy(out, data + offset, count);
        return true;
    }
};

namespace detail {
template <typename T>
inline T load_le(const ByteSpan &span, uint64_t offset) {
    T value{};
    if (span.has(offset, sizeof(T))) std::memcpy(&value, span.data + offset, sizeof(T));
    return value; // the formats and every supported target are little-endian
}
} // namespace detail

inline uint8_t read_u8(const ByteSpan &s, uint64_t off) { return detail::load_le<uint8_t>(s, off); }
inline int8_t read_i8(const ByteSpan &s, uint64_t off) { return detail::load_le<int8_t>(s, off); }
inline uint16_t read_u16(const ByteSpan &s, uint64_t off) { return detail::load_le<uint16_t>(s, off); }
inline int16_t read_i16(const ByteSpan &s, uint64_t off) { return detail::load_le<int16_t>(s, off); }
inline uint32_t read_u32(const ByteSpan &s, uint64_t off) { return detail::load_le<uint32_t>(s, off); }
inline int32_t read_i32(const ByteSpan &s, uint64_t off) { return detail::load_le<int32_t>(s, off); }
inline uint64_t read_u64(const ByteSpan &s, uint64_t off) { return detail::load_le<uint64_t>(s, off); }
inline float read_f32(const ByteSpan &s, uint64_t off) { return detail::load_le<float>(s, off); }

// Number of whole records of record_size bytes that fit in the span from offset on.
inline size_t count_records(const ByteSpan &s, uint64_t offset, size_t record_size) {
    if (record_size == 0 || offset >= s.size) return 0;
    return (s.size - static_cast<size_t>(offset)) / record_size;
}

} // namespace ironquay
