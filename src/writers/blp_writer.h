#pragma once
// Builds BLP textures: whole files from pixels or raw blocks in each encoding, and a field-by-field layout
// for files that bend the header.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ironquay::writers {

constexpr uint32_t kBlpHeaderSize = 148;            // without the palette
constexpr uint32_t kBlpPalettisedHeaderSize = 1172; // with the 256-entry palette; mip 0 follows by default

// The header's compression byte.
enum class BlpCompression : uint8_t { kPalettised = 1, kDxt = 2, kUncompressed = 3 };
// The header's alpha_encoding byte for DXT textures.
enum class BlpDxt : uint8_t { kDxt1 = 0, kDxt3 = 1, kDxt5 = 7 };

// A BLP file laid out field by field. bytes() writes the 148-byte header, the palette (unless
// with_palette is false) and mip 0 right after it.
struct BlpFile {
    std::string magic = "BLP2"; // first four characters used, zero-padded
    uint8_t compression = static_cast<uint8_t>(BlpCompression::kUncompressed);
    uint8_t alpha_depth = 8;
    uint8_t alpha_encoding = 0;
    uint32_t width = 1;
    uint32_t height = 1;
    std::vector<uint8_t> palette; // stored B, G, R, A entries as they lie in the file; zero-padded to 1024
    bool with_palette = true;
    std::vector<uint8_t> mip0;
    std::optional<uint32_t> mip0_offset; // default: where mip0 is written
    std::optional<uint32_t> mip0_size;   // default: mip0.size()

    std::vector<uint8_t> bytes() const;
};

// 8-bit colour to the R5G6B5 endpoint a DXT block stores (truncating).
uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b);

// 8-byte DXT colour block: endpoints and 16 two-bit indices, pixel p = 4 * row + column.
std::array<uint8_t, 8> dxt_colour_block(uint16_t c0, uint16_t c1, const std::array<uint8_t, 16> &indices);
// 8-byte DXT3 alpha block from sixteen 4-bit alphas.
std::array<uint8_t, 8> dxt3_alpha_block(const std::array<uint8_t, 16> &alphas4);
// 8-byte DXT5 alpha block: the two reference alphas and sixteen 3-bit indices.
std::array<uint8_t, 8> dxt5_alpha_block(uint8_t a0, uint8_t a1, const std::array<uint8_t, 16> &indices);
// Appends a block to a block stream.
void append_block(std::vector<uint8_t> &blocks, const std::array<uint8_t, 8> &block);

// Packs one 8-bit alpha per pixel into the palettised alpha plane of the given depth (8, 4 or 1): depth 4
// keeps alpha / 17 (rounded), depth 1 sets the bit for alpha >= 128. Other depths give no plane.
std::vector<uint8_t> pack_blp_alpha(uint8_t alpha_depth, const std::vector<uint8_t> &alpha);

// Whole files. Pixel inputs are row-major, top row first.
// rgba: width * height * 4 bytes R, G, B, A.
std::vector<uint8_t> make_blp_uncompressed(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgba);
// Every pixel the same colour, uncompressed.
std::vector<uint8_t> make_blp_solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                                    uint8_t a = 255);
// palette_rgba: up to 256 entries of R, G, B, A (the A byte is stored but decoders ignore it);
// indices: width * height; alpha_plane: as pack_blp_alpha builds it (may be empty or short).
std::vector<uint8_t> make_blp_palettised(uint32_t width, uint32_t height, const std::vector<uint8_t> &palette_rgba,
                                         const std::vector<uint8_t> &indices, uint8_t alpha_depth = 0,
                                         const std::vector<uint8_t> &alpha_plane = {});
// blocks: ceil(width / 4) * ceil(height / 4) blocks of 8 (DXT1) or 16 (DXT3, DXT5) bytes, row-major.
std::vector<uint8_t> make_blp_dxt(uint32_t width, uint32_t height, BlpDxt kind, const std::vector<uint8_t> &blocks,
                                  uint8_t alpha_depth);
std::vector<uint8_t> make_blp_dxt1(uint32_t width, uint32_t height, const std::vector<uint8_t> &blocks,
                                   uint8_t alpha_depth = 0);
std::vector<uint8_t> make_blp_dxt3(uint32_t width, uint32_t height, const std::vector<uint8_t> &blocks);
std::vector<uint8_t> make_blp_dxt5(uint32_t width, uint32_t height, const std::vector<uint8_t> &blocks);
// An opaque DXT1 texture of one colour (decodes to the colour's R5G6B5 value widened back to 8 bits).
std::vector<uint8_t> make_blp_dxt1_solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b);

// A whole BLP: the header fields as given, levels[0] as mip 0 and every further level after it (up to the
// table's 16), the header's offset and size tables and its has-mipmaps byte filled in.
std::vector<uint8_t> make_blp_with_levels(BlpFile header, const std::vector<std::vector<uint8_t>> &levels);

// Writes bytes to path, replacing the file; false on failure.
bool write_blp_file(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace ironquay::writers
