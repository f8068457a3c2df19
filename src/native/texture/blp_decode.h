#pragma once
// BLP texture decoding: the top mip level of a palettised, DXT1/3/5 or uncompressed BLP into RGBA8.
#include "common/byte_reader.h"
#include "common/engine.h"

namespace ironquay {

// Decodes mip 0 of the BLP data into an RGBA8 image without mipmaps. Null on any failure; reports nothing.
godot::Ref<godot::Image> decode_blp(const ByteSpan &data);

} // namespace ironquay
