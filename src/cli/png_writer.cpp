/*
 * Encodes 8-bit pixels as PNG in memory through libpng, then hands the finished bytes to the
 * atomic file writer, so a failed encode leaves the target path untouched. The calls that take an
 * engine image go through png_source first, which settles the channel count; the pixel calls
 * expect packed rows and a count the caller already knows. Between the steps an empty byte vector
 * means failure, and error carries the reason.
 */
#include "cli/png_writer.h"

#include "common/atomic_file.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace godot;

namespace ironquay::cli {

namespace {

// libpng calls this for each piece of output it produces; the io pointer is the vector passed to
// png_set_write_fn.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flush, but a null callback would make libpng fall back to its default, which
// treats the io pointer as a FILE.
void no_flush(png_structp) {}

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
            // convert works in place, so it runs on a copy and the caller's image keeps its
            // format.
            source = image->duplicate();
            source->convert(Image::FORMAT_RGB8);
            channels = 3;
            break;
        default: error = "only 8-bit images can be written as PNG"; return false;
    }
    return true;
}

} // namespace

std::vector<uint8_t> encode_png_pixels(const uint8_t *pixels, int32_t width, int32_t height, int channels,
                                       std::string &error) {
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGBA};
    std::vector<uint8_t> out;
    if (!pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4) {
        error = "no image to write";
        return out;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        error = "libpng could not start";
        return out;
    }
    // Built before setjmp, so that an error jump out of libpng never crosses this vector's
    // construction and it is still destroyed on return.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // setjmp gives 0 at first; a libpng error below lands here again with a nonzero value.
    // Clearing out drops the partial file, as callers take any bytes for success.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng failed to encode the image";
        out.clear();
        return out;
    }
    out.reserve(size_t(width) * size_t(height) * size_t(channels) / 2);
    png_set_write_fn(png, &out, &append_bytes, &no_flush);
    // Albedo images are written often while iterating, and embedded in every exported tile: fast
    // compression and one filter (each row against the row above, about as small as trying all five
    // filters per row, at half the time) keep that cheap.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 kColorTypes[channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
    // Rows are packed without padding: at width 256 with 4 channels the stride is 1024, and row 2
    // starts at byte 2048.
    for (int32_t y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * stride);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> encode_png(const Ref<Image> &image, std::string &error) {
    Ref<Image> source;
    int channels = 0;
    if (!png_source(image, source, channels, error)) return {};
    // ptr() points into data, which must outlive the encode. Mipmaps follow the base level, so
    // reading height rows takes the base alone.
    const PackedByteArray data = source->get_data();
    return encode_png_pixels(data.ptr(), source->get_width(), source->get_height(), channels, error);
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

} // namespace ironquay::cli
