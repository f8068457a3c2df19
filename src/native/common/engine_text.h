#pragma once
// Engine strings and byte strings. Engine strings travel to StormLib and the file system as UTF-8;
// names read out of the game's files become engine strings one byte a character.
#include "common/byte_reader.h"
#include "common/engine.h"

#include <string>
#include <string_view>

namespace ironquay {

// The UTF-8 bytes of an engine string.
inline std::string utf8_of(const godot::String &text) {
    const godot::CharString bytes = text.utf8();
    return std::string(bytes.get_data(), static_cast<size_t>(bytes.length()));
}

// An engine string decoded from UTF-8 bytes.
inline godot::String string_from_utf8(std::string_view utf8) {
    return godot::String::utf8(utf8.data(), static_cast<int64_t>(utf8.size()));
}

// Length of the name stored at offset of block: up to its first NUL, or to the end of the block when
// there is none. 0 when offset lies at or past the end.
size_t name_length(const ByteSpan &block, uint64_t offset);

// The name stored at offset of block (ended as name_length says), one byte a character. A name longer
// than max_bytes is cut to its first max_bytes bytes.
godot::String read_name(const ByteSpan &block, uint64_t offset, size_t max_bytes = SIZE_MAX);

} // namespace ironquay
