#pragma once
// Writes engine images and raw pixel rows as PNG, to files or to memory (stb_image_write over zlib).
#include "common/engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ironquay::png {

// Writes an 8-bit image (L8, LA8, RGB8 or RGBA8; R8 and RG8 are widened to RGB8) as PNG. On failure returns
// false and sets error.
bool write_png(const std::string &path, const godot::Ref<godot::Image> &image, std::string &error);

// The same image as PNG bytes in memory, for embedding; empty with error set on failure.
std::vector<uint8_t> encode_png(const godot::Ref<godot::Image> &image, std::string &error);
// Why encode_png would refuse the image (no image, a format PNG cannot hold, too large), or "": then only
// running out of memory can stop it.
std::string png_problem(const godot::Ref<godot::Image> &image);

// Tightly packed 8-bit pixels, channels 1 to 4 (grey, grey+alpha, RGB, RGBA), rows top to bottom.
std::vector<uint8_t> encode_png_pixels(const uint8_t *pixels, int32_t width, int32_t height, int channels,
                                       std::string &error);
bool write_png_pixels(const std::string &path, const uint8_t *pixels, int32_t width, int32_t height, int channels,
                      std::string &error);

} // namespace ironquay::png
