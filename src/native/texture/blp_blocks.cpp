#include "texture/blp_blocks.h"

#include <cstring>

#include "common/read_whole_file.h"
#include "texture/blp_header.h"

namespace ironquay {

using namespace blp;

namespace {

constexpr uint64_t kBlockSide = 4;
constexpr uint64_t kDxt1BlockBytes = 8;
constexpr uint64_t kDxt35BlockBytes = 16;

// Bytes of one level: a partial block at an edge, and a level smaller than a block, still take a whole
// block, as the file and the engine's Image both store them.
uint64_t level_bytes(uint64_t width, uint64_t height, uint64_t block_bytes) {
    return ((width + kBlockSide - 1) / kBlockSide) * ((height + kBlockSide - 1) / kBlockSide) * block_bytes;
}

// Levels of the engine's mipmap chain: each side halves (rounding down, never below 1) until both are 1.
int chain_levels(uint64_t width, uint64_t height) {
    int levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        ++levels;
    }
    return levels;
}

struct Level {
    uint64_t offset = 0;
    uint64_t bytes = 0;
};

BlpBlocks failed(BlpBlocksFailure failure, uint8_t compression = 0, uint64_t width = 0, uint64_t height = 0) {
    BlpBlocks out;
    out.failure = failure;
    out.compression = compression;
    out.width = width;
    out.height = height;
    return out;
}

// What copy_blp_blocks and take_blp_blocks make of a texture: the levels to take and from where, or why none.
struct Plan {
    BlpBlocks outcome; // its image still null
    godot::Image::Format format = godot::Image::FORMAT_DXT1;
    Level levels[kMipTableEntries];
    int kept = 0;
    uint64_t total = 0;
};

Plan plan_blocks(const ByteSpan &data) {
    Plan plan;
    const auto fail = [&plan](BlpBlocksFailure failure, uint8_t compression = 0, uint64_t width = 0,
                              uint64_t height = 0) {
        plan.outcome = failed(failure, compression, width, height);
        return plan;
    };
    if (data.size < kHeaderSize) return fail(BlpBlocksFailure::kNotBlp);
    const uint32_t magic = read_u32(data, kMagicOffset);
    if (magic != kMagicBlp2 && magic != kMagicBlp1) return fail(BlpBlocksFailure::kNotBlp);
    const uint64_t width = read_u32(data, kWidthOffset);
    const uint64_t height = read_u32(data, kHeightOffset);
    if (width == 0 || height == 0) return fail(BlpBlocksFailure::kNotBlp);
    const uint8_t compression = read_u8(data, kCompressionOffset);
    if (compression == kPalettised || compression == kUncompressed)
        return fail(BlpBlocksFailure::kNotDxt, compression, width, height);
    if (compression != kDxt) return fail(BlpBlocksFailure::kUnsupported, compression);
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        return fail(BlpBlocksFailure::kTooLarge, compression, width, height);

    const uint8_t encoding = read_u8(data, kAlphaEncodingOffset);
    plan.format = encoding == kAlphaEncodingDxt3   ? godot::Image::FORMAT_DXT3
                  : encoding == kAlphaEncodingDxt5 ? godot::Image::FORMAT_DXT5
                                                   : godot::Image::FORMAT_DXT1;
    const uint64_t block_bytes = plan.format == godot::Image::FORMAT_DXT1 ? kDxt1BlockBytes : kDxt35BlockBytes;

    // Mip 0 as the texture decoder takes it: its declared range inside the data, its blocks read from its
    // offset on whatever size it declares.
    const uint64_t mip0_offset = read_u32(data, kMipOffsetsOffset);
    const uint64_t mip0_size = read_u32(data, kMipSizesOffset);
    const uint64_t mip0_bytes = level_bytes(width, height, block_bytes);
    if (!data.has(mip0_offset, mip0_size) || !data.has(mip0_offset, mip0_bytes))
        return fail(BlpBlocksFailure::kCutShort, compression, width, height);

    // The engine's Image has either no mipmaps or all of them, so the file's lower levels are taken only
    // when every one of them is there whole; a short or damaged chain leaves mip 0 alone.
    plan.levels[0] = Level{mip0_offset, mip0_bytes};
    plan.kept = 1;
    const int wanted = chain_levels(width, height);
    if (wanted <= kMipTableEntries) {
        uint64_t w = width, h = height;
        int k = 1;
        for (; k < wanted; ++k) {
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            const uint64_t offset = read_u32(data, kMipOffsetsOffset + 4 * uint64_t(k));
            const uint64_t size = read_u32(data, kMipSizesOffset + 4 * uint64_t(k));
            const uint64_t bytes = level_bytes(w, h, block_bytes);
            if (offset == 0 || size < bytes || !data.has(offset, bytes)) break;
            plan.levels[k] = Level{offset, bytes};
        }
        if (k == wanted) plan.kept = wanted;
    }
    for (int k = 0; k < plan.kept; ++k) plan.total += plan.levels[k].bytes;
    plan.outcome.compression = compression;
    plan.outcome.width = width;
    plan.outcome.height = height;
    return plan;
}

BlpBlocks finish(Plan &plan, const godot::PackedByteArray &bytes) {
    BlpBlocks &out = plan.outcome;
    out.image = godot::Image::create_from_data(static_cast<int32_t>(out.width), static_cast<int32_t>(out.height),
                                               plan.kept > 1, plan.format, bytes);
    if (out.image.is_null() || out.image->is_empty())
        return failed(BlpBlocksFailure::kTooLarge, out.compression, out.width, out.height);
    return out;
}

BlpBlocks copied(Plan &plan, const ByteSpan &data) {
    godot::PackedByteArray bytes;
    if (bytes.resize(static_cast<int64_t>(plan.total)) != godot::OK || bytes.size() <= 0)
        return failed(BlpBlocksFailure::kTooLarge, plan.outcome.compression, plan.outcome.width, plan.outcome.height);
    uint8_t *out = bytes.ptrw();
    uint64_t at = 0;
    for (int k = 0; k < plan.kept; ++k) {
        data.copy_to(plan.levels[k].offset, out + at, static_cast<size_t>(plan.levels[k].bytes));
        at += plan.levels[k].bytes;
    }
    return finish(plan, bytes);
}

} // namespace

BlpBlocks copy_blp_blocks(const ByteSpan &data) {
    Plan plan = plan_blocks(data);
    if (plan.outcome.failure != BlpBlocksFailure::kNone) return plan.outcome;
    return copied(plan, data);
}

BlpBlocks take_blp_blocks(godot::PackedByteArray &file) {
    Plan plan = plan_blocks(span_of(file));
    if (plan.outcome.failure != BlpBlocksFailure::kNone) return plan.outcome;
    // Moving each level down to its place overwrites nothing still to be moved only when the file stores
    // the levels in the chain's order without overlap, as the client's files do; otherwise copy.
    bool in_order = true;
    for (int k = 1; k < plan.kept; ++k)
        in_order = in_order && plan.levels[k].offset >= plan.levels[k - 1].offset + plan.levels[k - 1].bytes;
    if (!in_order) return copied(plan, span_of(file));
    // Every range moved was checked inside these same bytes by plan_blocks; the array's size is unchanged.
    uint8_t *bytes = file.ptrw();
    uint64_t at = 0;
    for (int k = 0; k < plan.kept; ++k) {
        std::memmove(bytes + at, bytes + plan.levels[k].offset, static_cast<size_t>(plan.levels[k].bytes));
        at += plan.levels[k].bytes;
    }
    file.resize(static_cast<int64_t>(plan.total));
    return finish(plan, file);
}

void add_blocks_failure(Messages &messages, const BlpBlocks &blocks, const std::string &where) {
    const std::string suffix = where.empty() ? std::string() : ": " + where;
    switch (blocks.failure) {
    case BlpBlocksFailure::kNone: return;
    case BlpBlocksFailure::kNotBlp:
        add_message(messages, Channel::error, "BLPLoader: not a BLP texture" + suffix);
        return;
    case BlpBlocksFailure::kNotDxt:
        add_message(messages, Channel::warning,
                    std::string("BLPLoader: not DXT-compressed (") +
                        (blocks.compression == kPalettised ? "palettised" : "uncompressed") + ")" + suffix);
        return;
    case BlpBlocksFailure::kUnsupported:
        add_message(messages, Channel::error,
                    "BLPLoader: unsupported encoding " + std::to_string(blocks.compression) + suffix);
        return;
    case BlpBlocksFailure::kTooLarge:
        add_message(messages, Channel::error,
                    "BLPLoader: texture too large for an image (" + std::to_string(blocks.width) + "x" +
                        std::to_string(blocks.height) + ")" + suffix);
        return;
    case BlpBlocksFailure::kCutShort:
        add_message(messages, Channel::error, "BLPLoader: DXT blocks cut short" + suffix);
        return;
    }
}

} // namespace ironquay
