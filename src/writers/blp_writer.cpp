/*
 * Assembles complete BLP texture images in memory and can hand them to the shared file writer. The
 * whole-file makers fill in a BlpFile and serialise it through bytes(), which alone decides the
 * header layout. The block packers turn endpoints, alphas and indices into 8-byte pieces that
 * callers join into a stream and pass to the DXT makers. Further mip levels are added afterwards,
 * by patching the tables of an already serialised file.
 */
#include "writers/blp_writer.h"

#include "writers/byte_writer.h"

#include <cstring>

namespace ironquay::writers {

namespace {
// Rounds each side up to whole 4 x 4 blocks, so a 5 x 4 image needs 2 * 1 = 2 blocks and a 1 x 1
// image still needs one.
uint32_t blocks_for(uint32_t width, uint32_t height) {
    return ((width + 3) / 4) * ((height + 3) / 4);
}
} // namespace

// The field order fixes the table positions: 20 bytes come before the sixteen offsets, which end
// at 84, and the sixteen sizes end at 148. make_blp_with_levels patches by these positions, so a
// change here must be matched there.
std::vector<uint8_t> BlpFile::bytes() const {
    ByteWriter w;
    for (size_t i = 0; i < 4; ++i) w.u8(i < magic.size() ? static_cast<uint8_t>(magic[i]) : 0);
    w.u32(1); // type field, not read
    w.u8(compression).u8(alpha_depth).u8(alpha_encoding).u8(0);
    w.u32(width).u32(height);
    // The palette space counts whenever with_palette is set, whatever the compression, so by
    // default mip 0 of a DXT file also starts at 1172.
    const uint32_t data_at = with_palette ? kBlpPalettisedHeaderSize : kBlpHeaderSize;
    w.u32(mip0_offset.value_or(data_at));
    w.zeros(15 * 4);
    w.u32(mip0_size.value_or(static_cast<uint32_t>(mip0.size())));
    w.zeros(15 * 4);
    // Always 1024 bytes, since the default mip 0 offset assumes a full palette.
    if (with_palette) {
        for (size_t i = 0; i < 1024; ++i) w.u8(i < palette.size() ? palette[i] : 0);
    }
    w.append(mip0);
    return w.bytes;
}

// Level 0 goes through bytes(), so the header's overrides of its offset and size still apply;
// later levels are appended and their table slots patched. Levels past the sixteenth are dropped.
std::vector<uint8_t> make_blp_with_levels(BlpFile header, const std::vector<std::vector<uint8_t>> &levels) {
    constexpr size_t kOffsets = 20, kSizes = 84, kHasMips = 11, kMaxLevels = 16;
    header.mip0 = levels.empty() ? std::vector<uint8_t>() : levels.front();
    std::vector<uint8_t> bytes = header.bytes();
    bytes[kHasMips] = levels.size() > 1 ? 1 : 0;
    for (size_t i = 1; i < levels.size() && i < kMaxLevels; ++i) {
        // The offset must be taken before the insert, while the current end of the file is still
        // where this level will begin.
        const uint32_t offset = uint32_t(bytes.size()), size = uint32_t(levels[i].size());
        std::memcpy(&bytes[kOffsets + 4 * i], &offset, 4);
        std::memcpy(&bytes[kSizes + 4 * i], &size, 4);
        bytes.insert(bytes.end(), levels[i].begin(), levels[i].end());
    }
    return bytes;
}

// For example, (255, 128, 0) gives 31 << 11 | 32 << 5 | 0 = 0xFC00.
uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Pixel 0 takes the lowest two bits, so a first row of indices 0, 1, 2, 3 is stored as the byte
// 0xE4. Higher index bits are masked off.
std::array<uint8_t, 8> dxt_colour_block(uint16_t c0, uint16_t c1, const std::array<uint8_t, 16> &indices) {
    uint32_t bits = 0;
    for (int p = 0; p < 16; ++p) bits |= static_cast<uint32_t>(indices[p] & 3) << (2 * p);
    return {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8), static_cast<uint8_t>(c1),
            static_cast<uint8_t>(c1 >> 8), static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

// The even pixel of each pair takes the low nibble: alphas 3 and 10 become 0xA3.
std::array<uint8_t, 8> dxt3_alpha_block(const std::array<uint8_t, 16> &alphas4) {
    std::array<uint8_t, 8> block{};
    for (int p = 0; p < 16; ++p) block[p / 2] |= static_cast<uint8_t>((alphas4[p] & 0xF) << ((p & 1) * 4));
    return block;
}

std::array<uint8_t, 8> dxt5_alpha_block(uint8_t a0, uint8_t a1, const std::array<uint8_t, 16> &indices) {
    // Three-bit indices straddle byte borders (pixel 2 covers bits 6 to 8), so all 48 bits are
    // gathered first and then split into six bytes.
    uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) bits |= static_cast<uint64_t>(indices[p] & 7) << (3 * p);
    std::array<uint8_t, 8> block{a0, a1};
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
    return block;
}

void append_block(std::vector<uint8_t> &blocks, const std::array<uint8_t, 8> &block) {
    blocks.insert(blocks.end(), block.begin(), block.end());
}

std::vector<uint8_t> pack_blp_alpha(uint8_t alpha_depth, const std::vector<uint8_t> &alpha) {
    std::vector<uint8_t> plane;
    switch (alpha_depth) {
    case 8:
        plane = alpha;
        break;
    case 4:
        // Rounding up keeps a last unpaired pixel. Adding 8 before dividing by 17 rounds to
        // nearest: 8 gives 0, 9 gives 1, and 255 gives 263 / 17 = 15, which still fits the nibble.
        plane.assign((alpha.size() + 1) / 2, 0);
        for (size_t i = 0; i < alpha.size(); ++i)
            plane[i / 2] |= static_cast<uint8_t>(((alpha[i] + 8) / 17) << ((i & 1) * 4));
        break;
    case 1:
        plane.assign((alpha.size() + 7) / 8, 0);
        for (size_t i = 0; i < alpha.size(); ++i)
            if (alpha[i] >= 128) plane[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        break;
    default:
        break;
    }
    return plane;
}

std::vector<uint8_t> make_blp_uncompressed(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgba) {
    BlpFile f;
    f.compression = static_cast<uint8_t>(BlpCompression::kUncompressed);
    f.width = width;
    f.height = height;
    f.mip0.resize(rgba.size());
    // Swaps red and blue, as pixels are stored B, G, R, A.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        f.mip0[i] = rgba[i + 2];
        f.mip0[i + 1] = rgba[i + 1];
        f.mip0[i + 2] = rgba[i];
        f.mip0[i + 3] = rgba[i + 3];
    }
    return f.bytes();
}

std::vector<uint8_t> make_blp_solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> rgba;
    rgba.reserve(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) rgba.insert(rgba.end(), {r, g, b, a});
    return make_blp_uncompressed(width, height, rgba);
}

std::vector<uint8_t> make_blp_palettised(uint32_t width, uint32_t height, const std::vector<uint8_t> &palette_rgba,
                                         const std::vector<uint8_t> &indices, uint8_t alpha_depth,
                                         const std::vector<uint8_t> &alpha_plane) {
    BlpFile f;
    f.compression = static_cast<uint8_t>(BlpCompression::kPalettised);
    f.alpha_depth = alpha_depth;
    f.width = width;
    f.height = height;
    // Unused entries stay zero, and input beyond 256 entries is ignored.
    f.palette.assign(1024, 0);
    for (size_t i = 0; i + 3 < palette_rgba.size() && i < 1024; i += 4) {
        f.palette[i] = palette_rgba[i + 2];
        f.palette[i + 1] = palette_rgba[i + 1];
        f.palette[i + 2] = palette_rgba[i];
        f.palette[i + 3] = palette_rgba[i + 3];
    }
    f.mip0 = indices;
    // The alpha plane lies directly behind the indices inside mip 0, so the stored size covers
    // both.
    f.mip0.insert(f.mip0.end(), alpha_plane.begin(), alpha_plane.end());
    return f.bytes();
}

std::vector<uint8_t> make_blp_dxt(uint32_t width, uint32_t height, BlpDxt kind, const std::vector<uint8_t> &blocks,
                                  uint8_t alpha_depth) {
    BlpFile f;
    f.compression = static_cast<uint8_t>(BlpCompression::kDxt);
    f.alpha_depth = alpha_depth;
    f.alpha_encoding = static_cast<uint8_t>(kind);
    f.width = width;
    f.height = height;
    f.mip0 = blocks;
    return f.bytes();
}

std::vector<uint8_t> make_blp_dxt1(uint32_t width, uint32_t height, const std::vector<uint8_t> &blocks,
                                   uint8_t alpha_depth) {
    return make_blp_dxt(width, height, BlpDxt::kDxt1, blocks, alpha_depth);
}

std::vector<uint8_t> make_blp_dxt3(uint32_t width, uint32_t height, const std::vector<uint8_t> &blocks) {
    return make_blp_dxt(width, height, BlpDxt::kDxt3, blocks, 8);
}

std::vector<uint8_t> make_blp_dxt5(uint32_t width, uint32_t height, const std::vector<uint8_t> &blocks) {
    return make_blp_dxt(width, height, BlpDxt::kDxt5, blocks, 8);
}

std::vector<uint8_t> make_blp_dxt1_solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    const uint16_t c = rgb565(r, g, b);
    // With equal endpoints DXT1 is in its three-colour mode, where index 3 means transparent; the
    // all-zero indices pick the first endpoint and keep every pixel opaque.
    const std::array<uint8_t, 8> block = dxt_colour_block(c, c, {});
    std::vector<uint8_t> blocks;
    for (uint32_t i = 0; i < blocks_for(width, height); ++i) append_block(blocks, block);
    return make_blp_dxt1(width, height, blocks, 0);
}

bool write_blp_file(const std::string &path, const std::vector<uint8_t> &bytes) { return write_bytes(path, bytes); }

} // namespace ironquay::writers
