#pragma once
// PNG files as RGBA pixels, through libpng: what the tests compare images with.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ironquay::testing {

// RGBA pixels of a PNG file; empty when it does not read.
struct RgbaPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t *at(size_t byte_offset) const { return rgba.data() + byte_offset; }
};

inline RgbaPicture read_png(const std::filesystem::path &path) {
    RgbaPicture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGBA;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) return {};
    picture.width = image.width, picture.height = image.height;
    return picture;
}

} // namespace ironquay::testing
