#pragma once
// Writes engine images as PNG files through libpng.
#include "common/engine.h"

#include <string>

namespace ironquay::cli {

// Writes an 8-bit image (L8, LA8, RGB8 or RGBA8; R8 and RG8 are widened to RGB8) as PNG. On failure returns
// false and sets error.
bool write_png(const std::string &path, const godot::Ref<godot::Image> &image, std::string &error);

} // namespace ironquay::cli
