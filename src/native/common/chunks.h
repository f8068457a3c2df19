#pragma once
// The chunk walk shared by every chunked format (ADT, WDT, WMO root and group files): a 4-byte tag, a
// 32-bit payload size, the payload, with no padding between chunks.
#include "common/byte_reader.h"

namespace ironquay {

constexpr size_t kChunkHeaderSize = 8;

// Files store a chunk's name reversed; read as a little-endian u32, "MVER" compares equal to
// chunk_tag("MVER"), the first character being the most significant byte.
constexpr uint32_t chunk_tag(const char (&name)[5]) {
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
           (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

struct Chunk {
    uint32_t tag = 0;
    ByteSpan payload;   // the payload, in place
    size_t offset = 0;  // offset of the chunk header inside the walked area
};

// Calls visit(const Chunk &) for each chunk of area in order. Stops quietly when fewer than 8 bytes
// remain or a payload would run past the end; the chunks visited before that stand. Gives the offset it
// stopped at: area.size when the last chunk ends the area, less when the area ends inside a chunk.
template <typename Visitor>
size_t walk_chunks(const ByteSpan &area, Visitor &&visit) {
    uint64_t offset = 0;
    while (area.has(offset, kChunkHeaderSize)) {
        const uint32_t tag = read_u32(area, offset);
        const uint64_t size = read_u32(area, offset + 4);
        const uint64_t payload_offset = offset + kChunkHeaderSize;
        if (!area.has(payload_offset, size)) break;
        Chunk chunk;
        chunk.tag = tag;
        chunk.payload = area.sub(payload_offset, size);
        chunk.offset = static_cast<size_t>(offset);
        visit(static_cast<const Chunk &>(chunk));
        offset = payload_offset + size;
    }
    return static_cast<size_t>(offset);
}

// Where walk_chunks stops over area, so that what the walk missed (its header or payload cut short) can be told.
inline size_t chunks_end(const ByteSpan &area) {
    return walk_chunks(area, [](const Chunk &) {});
}

} // namespace ironquay
