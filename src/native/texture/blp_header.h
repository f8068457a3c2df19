#pragma once
// The BLP header's layout and the limits both readers of it (the decoder and the block copy) apply.
#include <cstddef>
#include <cstdint>

namespace ironquay::blp {

constexpr size_t kHeaderSize = 148;             // everything but the palette
constexpr size_t kPaletteOffset = 148;
constexpr size_t kPalettisedHeaderSize = 1172;  // header plus 256 BGRA palette entries
constexpr uint64_t kMagicOffset = 0;
constexpr uint32_t kMagicBlp1 = 0x31504C42u; // "BLP1" read as a little-endian u32
constexpr uint32_t kMagicBlp2 = 0x32504C42u; // "BLP2"
constexpr uint64_t kCompressionOffset = 8;
constexpr uint64_t kAlphaDepthOffset = 9;
constexpr uint64_t kAlphaEncodingOffset = 10;
constexpr uint64_t kWidthOffset = 12;
constexpr uint64_t kHeightOffset = 16;
constexpr uint64_t kMipOffsetsOffset = 20;
constexpr uint64_t kMipSizesOffset = 84;
constexpr int kMipTableEntries = 16;

constexpr uint8_t kPalettised = 1;
constexpr uint8_t kDxt = 2;
constexpr uint8_t kUncompressed = 3;
constexpr uint8_t kAlphaEncodingDxt3 = 1;
constexpr uint8_t kAlphaEncodingDxt5 = 7;

// The engine's Image limits; within them the byte count also fits a signed 32-bit integer.
constexpr uint64_t kMaxSide = 16777216;
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

} // namespace ironquay::blp
