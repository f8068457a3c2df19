#include "cli/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace godot;

namespace ironquay::cli {

bool write_png(const std::string &path, const Ref<Image> &image, std::string &error) {
    if (image.is_null() || image->is_empty()) {
        error = "no image to write";
        return false;
    }
    Ref<Image> source = image;
    int color_type = 0, channels = 0;
    switch (image->get_format()) {
        case Image::FORMAT_L8: color_type = PNG_COLOR_TYPE_GRAY, channels = 1; break;
        case Image::FORMAT_LA8: color_type = PNG_COLOR_TYPE_GRAY_ALPHA, channels = 2; break;
        case Image::FORMAT_RGB8: color_type = PNG_COLOR_TYPE_RGB, channels = 3; break;
        case Image::FORMAT_RGBA8: color_type = PNG_COLOR_TYPE_RGBA, channels = 4; break;
        case Image::FORMAT_R8:
        case Image::FORMAT_RG8:
            source = image->duplicate();
            source->convert(Image::FORMAT_RGB8);
            color_type = PNG_COLOR_TYPE_RGB, channels = 3;
            break;
        default: error = "only 8-bit images can be written as PNG"; return false;
    }
    const int32_t width = source->get_width(), height = source->get_height();
    const PackedByteArray data = source->get_data();

    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        error = "libpng could not start";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng failed while writing " + path;
        return false;
    }
    png_init_io(png, file.get());
    // Albedo images are written often while iterating; fast compression keeps that cheap.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (int32_t y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(data.ptr() + static_cast<size_t>(y) * stride);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace ironquay::cli
