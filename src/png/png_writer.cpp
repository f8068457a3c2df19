#include "png/png_writer.h"

#include "common/atomic_file.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// stb_image_write's own deflate is slow and compresses less; zlib's fastest level serves the images written
// while iterating.
unsigned char *deflate_with_zlib(unsigned char *data, int data_len, int *out_len, int /*quality*/) {
    uLongf size = compressBound(static_cast<uLong>(data_len));
    auto *out = static_cast<unsigned char *>(std::malloc(size));
    if (!out) return nullptr;
    if (compress2(out, &size, data, static_cast<uLong>(data_len), 1) != Z_OK || size > uLongf(INT_MAX)) {
        std::free(out);
        return nullptr;
    }
    *out_len = static_cast<int>(size);
    return out;
}

} // namespace

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS deflate_with_zlib
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using namespace godot;

namespace ironquay::png {

namespace {

// An 8-bit image's pixels and PNG channel count, widening the formats PNG has no colour type for.
bool png_source(const Ref<Image> &image, Ref<Image> &source, int &channels, std::string &error) {
    if (image.is_null() || image->is_empty()) {
        error = "no image to write";
        return false;
    }
    source = image;
    switch (image->get_format()) {
        case Image::FORMAT_L8: channels = 1; break;
        case Image::FORMAT_LA8: channels = 2; break;
        case Image::FORMAT_RGB8: channels = 3; break;
        case Image::FORMAT_RGBA8: channels = 4; break;
        case Image::FORMAT_R8:
        case Image::FORMAT_RG8:
            source = image->duplicate();
            source->convert(Image::FORMAT_RGB8);
            channels = 3;
            break;
        default: error = "only 8-bit images can be written as PNG"; return false;
    }
    return true;
}

// Why pixels of this shape cannot be encoded, or "".
std::string pixels_problem(const uint8_t *pixels, int32_t width, int32_t height, int channels) {
    if (!pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4) return "no image to write";
    // The encoder counts its filtered rows in an int.
    if ((uint64_t(width) * uint64_t(channels) + 1) * uint64_t(height) > uint64_t(INT_MAX))
        return "the image is too large to write as PNG";
    return "";
}

} // namespace

std::vector<uint8_t> encode_png_pixels(const uint8_t *pixels, int32_t width, int32_t height, int channels,
                                       std::string &error) {
    std::vector<uint8_t> out;
    error = pixels_problem(pixels, width, height, channels);
    if (!error.empty()) return out;
    // Albedo images are written often while iterating, and embedded in every exported tile: fast
    // compression and one filter (each row against the row above, about as small as trying all five
    // filters per row, at half the time) keep that cheap. Set once, before any thread encodes.
    static const bool one_filter = (stbi_write_force_png_filter = 2, true);
    (void)one_filter;
    int size = 0;
    unsigned char *png = stbi_write_png_to_mem(pixels, width * channels, width, height, channels, &size);
    if (!png) {
        error = "the PNG encoder failed";
        return out;
    }
    out.assign(png, png + size);
    std::free(png);
    return out;
}

std::vector<uint8_t> encode_png(const Ref<Image> &image, std::string &error) {
    Ref<Image> source;
    int channels = 0;
    if (!png_source(image, source, channels, error)) return {};
    const PackedByteArray data = source->get_data();
    return encode_png_pixels(data.ptr(), source->get_width(), source->get_height(), channels, error);
}

std::string png_problem(const Ref<Image> &image) {
    Ref<Image> source;
    int channels = 0;
    std::string error;
    if (!png_source(image, source, channels, error)) return error;
    // The pixels themselves are there: an 8-bit image holds width x height x channels bytes.
    static const uint8_t kSome = 0;
    return pixels_problem(&kSome, source->get_width(), source->get_height(), channels);
}

bool write_png_pixels(const std::string &path, const uint8_t *pixels, int32_t width, int32_t height, int channels,
                      std::string &error) {
    const std::vector<uint8_t> bytes = encode_png_pixels(pixels, width, height, channels, error);
    if (bytes.empty()) return false;
    std::string reason;
    if (write_file_atomically(path, bytes.data(), bytes.size(), reason)) return true;
    error = "cannot write " + path + ": " + reason;
    return false;
}

bool write_png(const std::string &path, const Ref<Image> &image, std::string &error) {
    Ref<Image> source;
    int channels = 0;
    if (!png_source(image, source, channels, error)) return false;
    const PackedByteArray data = source->get_data();
    return write_png_pixels(path, data.ptr(), source->get_width(), source->get_height(), channels, error);
}

} // namespace ironquay::png
