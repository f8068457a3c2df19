#include "common/engine_text.h"

#include <algorithm>
#include <cstring>

namespace ironquay {

size_t name_length(const ByteSpan &block, uint64_t offset) {
    const ByteSpan rest = block.tail(offset);
    if (rest.empty()) return 0;
    const void *nul = std::memchr(rest.data, 0, rest.size);
    return nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - rest.data) : rest.size;
}

godot::String read_name(const ByteSpan &block, uint64_t offset, size_t max_bytes) {
    const size_t length = std::min(name_length(block, offset), max_bytes);
    if (length == 0) return godot::String();
    // The engine's const char * constructor reads Latin-1 up to a NUL, so the bytes get one.
    std::string text(length, '\0');
    block.copy_to(offset, &text[0], length);
    return godot::String(text.c_str());
}

} // namespace ironquay
