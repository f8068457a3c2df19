/*
 * Reads a whole PNG into memory and decodes it there, since stb_image is built here without its
 * file functions. The decoder is static, so each source file that includes this header compiles a
 * copy of its own.
 */
#pragma once
// PNG files as RGBA pixels, through stb_image: what the tests compare images with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ironquay::testing {

// RGBA pixels of a PNG file; empty when it does not read.
struct RgbaPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // The offset is in bytes: pixel (x, y) starts at (y * width + x) * 4.
    const uint8_t *at(size_t byte_offset) const { return rgba.data() + byte_offset; }
};

inline RgbaPicture read_png(const std::filesystem::path &path) {
    RgbaPicture picture;
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also yields no bytes and ends here.
    if (file.empty()) return picture;
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels expands grey or RGB files to RGBA; channels receives the file's own
    // count.
    unsigned char *pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height,
                                                  &channels, 4);
    if (!pixels) return picture;
    picture.width = uint32_t(width), picture.height = uint32_t(height);
    // A 2 by 3 picture copies 24 bytes.
    picture.rgba.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    stbi_image_free(pixels);
    return picture;
}

} // namespace ironquay::testing
