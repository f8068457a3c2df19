/*
 * Holds an image as one byte array, with the largest level first and each halved mipmap level
 * packed straight after it. Creation checks the dimensions, then the format, then the byte count,
 * and fills in the object only when all agree. Mipmap counts and offsets are not stored but
 * recomputed by repeating the same halving, so the size, count, offset and conversion loops must
 * round alike. Conversion builds a second buffer through a per-pixel RGBA step and swaps it in at
 * the end.
 */
#include <godot_cpp/classes/image.hpp>
#include <godot_cpp/variant/utility_functions.hpp>

#include <cstring>

namespace godot {

namespace {

// 268435456 pixels, for instance 16384 x 16384; exactly that many is still accepted. At 4 bytes a
// pixel the base level then takes 1 GiB.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Bytes per pixel of the 8-bit formats; 0 for every other format.
int pixel_size(Image::Format f) {
    switch (f) {
        case Image::FORMAT_L8:
        case Image::FORMAT_R8: return 1;
        case Image::FORMAT_LA8:
        case Image::FORMAT_RG8: return 2;
        case Image::FORMAT_RGB8: return 3;
        case Image::FORMAT_RGBA8: return 4;
        default: return 0;
    }
}

// Relies on enum order: the block-compressed formats form one unbroken run, and formats numbered
// after it, such as R16, count as uncompressed.
bool is_compressed_format(Image::Format f) { return f >= Image::FORMAT_DXT1 && f <= Image::FORMAT_ASTC_8x8_HDR; }

const char *format_name(Image::Format f) {
    // Indexed by the enum value, so the order must match Image::Format. The guard below tests
    // FORMAT_MAX, not the table's length, so every format needs an entry here.
    static const char *const names[] = {
        "Lum8", "LumAlpha8", "Red8", "RedGreen", "RGB8", "RGBA8", "RGBA4444", "RGB565", "RFloat", "RGFloat",
        "RGBFloat", "RGBAFloat", "RHalf", "RGHalf", "RGBHalf", "RGBAHalf", "RGBE9995", "DXT1 RGB8", "DXT3 RGBA8",
        "DXT5 RGBA8", "RGTC Red8", "RGTC RedGreen8", "BPTC_RGBA", "BPTC_RGBF", "BPTC_RGBFU", "ETC", "ETC2_R11",
        "ETC2_R11S", "ETC2_RG11", "ETC2_RG11S", "ETC2_RGB8", "ETC2_RGBA8", "ETC2_RGB8A1", "ETC2_RA_AS_RG",
        "FORMAT_DXT5_RA_AS_RG", "ASTC_4x4", "ASTC_4x4_HDR", "ASTC_8x8", "ASTC_8x8_HDR", "R16", "RG16", "RGB16",
        "RGBA16", "R16Int", "RG16Int", "RGB16Int", "RGBA16Int"};
    return (f >= 0 && f < Image::FORMAT_MAX) ? names[f] : "?";
}

// Byte size of one level of the formats the stand-in models (8-bit and DXT); -1 for the others.
int64_t level_size(Image::Format f, int64_t w, int64_t h) {
    if (int ps = pixel_size(f)) return w * h * ps;
    // Blocks cover 4x4 pixels and partial ones are stored whole: 5x3 pixels make 2x1 blocks, 16
    // bytes in DXT1, and a 1x1 level still takes a full block.
    if (f == Image::FORMAT_DXT1) return ((w + 3) / 4) * ((h + 3) / 4) * 8;
    if (f == Image::FORMAT_DXT3 || f == Image::FORMAT_DXT5) return ((w + 3) / 4) * ((h + 3) / 4) * 16;
    return -1;
}

// Sums the levels down to 1x1. RGB8 at 5x3 with mipmaps is 45 + 6 (2x1) + 3 (1x1) = 54 bytes. The
// -1 depends on the format alone, so testing the first level covers the rest.
int64_t data_size(Image::Format f, int64_t w, int64_t h, bool mipmaps) {
    int64_t total = level_size(f, w, h);
    if (total < 0 || !mipmaps) return total;
    while (w > 1 || h > 1) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        total += level_size(f, w, h);
    }
    return total;
}

struct Rgba {
    uint8_t r, g, b, a;
};

// Channels the format lacks read as 0, and missing alpha as 255. The default case reads four
// bytes, so callers must first rule out formats whose pixel_size is 0.
Rgba read_pixel(Image::Format f, const uint8_t *p) {
    switch (f) {
        case Image::FORMAT_L8: return {p[0], p[0], p[0], 255};
        case Image::FORMAT_LA8: return {p[0], p[0], p[0], p[1]};
        case Image::FORMAT_R8: return {p[0], 0, 0, 255};
        case Image::FORMAT_RG8: return {p[0], p[1], 0, 255};
        case Image::FORMAT_RGB8: return {p[0], p[1], p[2], 255};
        default: return {p[0], p[1], p[2], p[3]};
    }
}

// Grey outputs average src, a separate triple, rather than c, because c holds zeros for channels
// the source lacked. The sum is done in int, so 255 * 3 does not wrap, and the division truncates.
void write_pixel(Image::Format f, const Rgba &c, const uint8_t *src, uint8_t *p) {
    switch (f) {
        case Image::FORMAT_L8: p[0] = static_cast<uint8_t>((src[0] + src[1] + src[2]) / 3); break;
        case Image::FORMAT_LA8:
            p[0] = static_cast<uint8_t>((src[0] + src[1] + src[2]) / 3);
            p[1] = c.a;
            break;
        case Image::FORMAT_R8: p[0] = c.r; break;
        case Image::FORMAT_RG8: p[0] = c.r, p[1] = c.g; break;
        case Image::FORMAT_RGB8: p[0] = c.r, p[1] = c.g, p[2] = c.b; break;
        default: p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a; break;
    }
}

} // namespace

Ref<Image> Image::create_from_data(int32_t p_width, int32_t p_height, bool p_use_mipmaps, Image::Format p_format,
                                   const PackedByteArray &p_data) {
    // Every failure below returns this instantiated image with its fields unset, not a null Ref,
    // so a null check does not reveal an error.
    Ref<Image> image;
    image.instantiate();
    if (p_width <= 0 || p_height <= 0) {
        UtilityFunctions::push_error("The Image width and height must be greater than 0.");
        return image;
    }
    if (p_width > MAX_WIDTH || p_height > MAX_HEIGHT) {
        UtilityFunctions::push_error("The Image size exceeds the maximum of ", int64_t(MAX_WIDTH), "x",
                                     int64_t(MAX_HEIGHT), " pixels.");
        return image;
    }
    // Widened before multiplying, so the product cannot overflow 32 bits.
    if (int64_t(p_width) * int64_t(p_height) > kMaxPixels) {
        UtilityFunctions::push_error("Too many pixels for Image. Maximum is ", kMaxPixels, ".");
        return image;
    }
    if (p_format < 0 || p_format >= FORMAT_MAX) {
        UtilityFunctions::push_error("The Image format specified (", int64_t(p_format), ") is out of range.");
        return image;
    }
    const int64_t expected = data_size(p_format, p_width, p_height, p_use_mipmaps);
    if (expected < 0) {
        UtilityFunctions::push_error("Image format ", format_name(p_format), " is not modelled by the host engine.");
        return image;
    }
    if (p_data.size() != expected) {
        const int ps = pixel_size(p_format);
        UtilityFunctions::push_error("Expected Image data size of ", int64_t(p_width), "x", int64_t(p_height),
                                     ps ? String("x") + itos(ps) : String(), " (", format_name(p_format),
                                     p_use_mipmaps ? " with mipmaps" : " without mipmaps", ") = ", expected,
                                     " bytes, got ", p_data.size(), " bytes instead.");
        return image;
    }
    // The fields are set together after the last check; the offset arithmetic elsewhere depends on
    // data_ matching the size, format and mipmap flag.
    image->width_ = p_width;
    image->height_ = p_height;
    image->format_ = p_format;
    image->mipmaps_ = p_use_mipmaps;
    image->data_ = p_data;
    return image;
}

// Counts the levels below the base: 5x3 goes to 2x1, then 1x1, giving 2.
int32_t Image::get_mipmap_count() const {
    if (!mipmaps_) return 0;
    int32_t count = 0;
    for (int64_t w = width_, h = height_; w > 1 || h > 1; ++count) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return count;
}

int64_t Image::get_mipmap_offset(int32_t p_mipmap) const {
    // Level 0 is the base image, so an index equal to the count is valid and names the smallest
    // level.
    if (p_mipmap < 0 || p_mipmap > get_mipmap_count()) {
        UtilityFunctions::push_error("Index p_mipmap = ", int64_t(p_mipmap), " is out of bounds (get_mipmap_count() + 1 = ",
                                     int64_t(get_mipmap_count() + 1), ").");
        return -1;
    }
    // Adds up the levels before the requested one: for RGB8 at 5x3, level 2 starts at 45 + 6 = 51.
    int64_t offset = 0, w = width_, h = height_;
    for (int32_t level = 0; level < p_mipmap; ++level) {
        offset += level_size(format_, w, h);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return offset;
}

bool Image::is_compressed() const { return is_compressed_format(format_); }

void Image::convert(Image::Format p_format) {
    if (is_empty() || p_format == format_) return;
    if (is_compressed_format(format_) || is_compressed_format(p_format)) {
        UtilityFunctions::push_error("Cannot convert to <-> from compressed formats. Use compress() and decompress() "
                                     "instead.");
        return;
    }
    const int src_size = pixel_size(format_), dst_size = pixel_size(p_format);
    if (!src_size || !dst_size) {
        UtilityFunctions::push_error("Image format conversion between ", format_name(format_), " and ",
                                     format_name(p_format), " is not modelled by the host engine.");
        return;
    }
    const int64_t pixels = int64_t(width_) * height_;
    PackedByteArray out;
    out.resize(data_size(p_format, width_, height_, mipmaps_));
    const uint8_t *src = data_.ptr();
    uint8_t *dst = out.ptrw();
    for (int64_t i = 0; i < pixels; ++i) {
        const uint8_t *s = src + i * src_size;
        // A single-channel source repeats its value, so R8 90 becomes L8 90, where averaging (90,
        // 0, 0) would give 30.
        uint8_t grey_src[3] = {s[0], src_size > 1 ? s[1] : s[0], src_size > 2 ? s[2] : s[0]};
        // Byte 1 of LA8 is alpha and must stay out of the average: grey 100 with alpha 40 would
        // otherwise come out as 80.
        if (format_ == FORMAT_LA8) grey_src[1] = grey_src[2] = s[0];
        write_pixel(p_format, read_pixel(format_, s), grey_src, dst + i * dst_size);
    }
    // Mipmap levels below the first are regenerated by halving (nearest sample is enough for the stand-in).
    if (mipmaps_) {
        // w and h describe the level being read, and w is its row stride, so they change only
        // after the new level is filled.
        int64_t w = width_, h = height_, offset = pixels * dst_size;
        const uint8_t *prev = dst;
        while (w > 1 || h > 1) {
            const int64_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
            uint8_t *level = dst + offset;
            // Each pixel copies the top-left one of its 2x2 block in the level above; a 5-wide
            // level yields 2 columns, taken from columns 0 and 2.
            for (int64_t y = 0; y < nh; ++y)
                for (int64_t x = 0; x < nw; ++x)
                    std::memcpy(level + (y * nw + x) * dst_size, prev + ((y * 2 % h) * w + (x * 2 % w)) * dst_size,
                                dst_size);
            prev = level;
            offset += nw * nh * dst_size;
            w = nw, h = nh;
        }
    }
    data_ = out;
    format_ = p_format;
}

Resource *Image::_host_duplicate() const {
    // Returned as a raw pointer with no Ref taken here, so the caller has to take ownership.
    Image *copy = memnew(Image);
    copy->width_ = width_;
    copy->height_ = height_;
    copy->format_ = format_;
    copy->mipmaps_ = mipmaps_;
    copy->data_ = data_; // copy-on-write: the copy is independent once either side writes
    return copy;
}

} // namespace godot
