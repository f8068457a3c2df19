#pragma once
#include "common/engine.h"
#include "common/byte_reader.h"

namespace ironquay {

// Reads the regular file at path (UTF-8) whole. Anything that cannot be read completely (missing,
// not a regular file, empty, short read) gives an empty array: every caller treats that as "cannot read".
godot::PackedByteArray read_whole_file(const godot::String &path);

// A view of a packed byte array's bytes (empty for an empty array; never calls ptr() on one).
inline ByteSpan span_of(const godot::PackedByteArray &bytes) {
    if (bytes.size() <= 0) return ByteSpan();
    return ByteSpan(bytes.ptr(), static_cast<size_t>(bytes.size()));
}

} // namespace ironquay
