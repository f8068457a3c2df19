#pragma once
// The DXT blocks of a BLP texture as the file stores them, in an engine Image of the matching block format,
// so a texture can reach video memory without being decoded and encoded again.
#include <cstdint>
#include <string>

#include "common/byte_reader.h"
#include "common/diagnostics.h"
#include "common/engine.h"

namespace ironquay {

enum class BlpBlocksFailure {
    kNone,
    kNotBlp,      // short header, wrong magic, zero width or height
    kNotDxt,      // a palettised or uncompressed texture: load_image decodes it
    kUnsupported, // an encoding neither reader knows (BLP1's JPEG among them)
    kTooLarge,  // above the engine's image limits
    kCutShort,  // mip 0 or its blocks reach past the end of the data
};

struct BlpBlocks {
    godot::Ref<godot::Image> image; // null on failure
    BlpBlocksFailure failure = BlpBlocksFailure::kNone;
    uint8_t compression = 0;
    uint64_t width = 0, height = 0;
};

// An Image in FORMAT_DXT1, DXT3 or DXT5 holding mip 0's blocks and, when the file holds every level of the
// engine's chain down to 1 x 1 whole, all of them with the mipmap flag set; otherwise mip 0 alone. The
// blocks are copied unchanged. Reports nothing.
BlpBlocks copy_blp_blocks(const ByteSpan &data);

// The same, reusing file's own buffer for the image (its levels moved to the front, the rest cut off) when the
// file stores the levels in order, so a file just read costs no second buffer; file is changed either way.
BlpBlocks take_blp_blocks(godot::PackedByteArray &file);

// The failure's message; where (a path) is appended after ": " when it is not empty.
void add_blocks_failure(Messages &messages, const BlpBlocks &blocks, const std::string &where);

} // namespace ironquay
