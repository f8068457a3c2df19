/*
 * Holds an image as one byte array together with the width, height, format and mipmap flag needed
 * to interpret it. The getters read these fields directly, while mipmap count and offset are
 * computed on request.
 */
#pragma once
#include <godot_cpp/classes/resource.hpp>

namespace godot {

class Image : public Resource {
    GDCLASS(Image, Resource)

public:
    // Values follow from position, starting at 0 for FORMAT_L8, so FORMAT_RGBA8 is 5 and
    // FORMAT_DXT1 is 17. Inserting or reordering an entry renumbers those after it, and FORMAT_MAX
    // stays last as the number of formats.
    enum Format {
        FORMAT_L8, FORMAT_LA8, FORMAT_R8, FORMAT_RG8, FORMAT_RGB8, FORMAT_RGBA8, FORMAT_RGBA4444, FORMAT_RGB565,
        FORMAT_RF, FORMAT_RGF, FORMAT_RGBF, FORMAT_RGBAF, FORMAT_RH, FORMAT_RGH, FORMAT_RGBH, FORMAT_RGBAH,
        FORMAT_RGBE9995, FORMAT_DXT1, FORMAT_DXT3, FORMAT_DXT5, FORMAT_RGTC_R, FORMAT_RGTC_RG, FORMAT_BPTC_RGBA,
        FORMAT_BPTC_RGBF, FORMAT_BPTC_RGBFU, FORMAT_ETC, FORMAT_ETC2_R11, FORMAT_ETC2_R11S, FORMAT_ETC2_RG11,
        FORMAT_ETC2_RG11S, FORMAT_ETC2_RGB8, FORMAT_ETC2_RGBA8, FORMAT_ETC2_RGB8A1, FORMAT_ETC2_RA_AS_RG,
        FORMAT_DXT5_RA_AS_RG, FORMAT_ASTC_4x4, FORMAT_ASTC_4x4_HDR, FORMAT_ASTC_8x8, FORMAT_ASTC_8x8_HDR,
        FORMAT_R16, FORMAT_RG16, FORMAT_RGB16, FORMAT_RGBA16, FORMAT_R16I, FORMAT_RG16I, FORMAT_RGB16I,
        FORMAT_RGBA16I, FORMAT_MAX
    };
    // Both limits are 2 to the 24th, so width times height can reach 2 to the 48th and needs
    // 64-bit arithmetic.
    static const int MAX_WIDTH = 16777216;
    static const int MAX_HEIGHT = 16777216;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    Format format_ = FORMAT_L8;
    bool mipmaps_ = false;
    PackedByteArray data_;

protected:
    static void _bind_methods() {}
    // Resource::duplicate relies on this override; the base version would return a plain Resource
    // without pixels.
    Resource *_host_duplicate() const override;

public:
    static Ref<Image> create_from_data(int32_t p_width, int32_t p_height, bool p_use_mipmaps, Image::Format p_format,
                                       const PackedByteArray &p_data);
    // Judged by the bytes alone, not by width or height.
    bool is_empty() const { return data_.size() == 0; }
    int32_t get_width() const { return width_; }
    int32_t get_height() const { return height_; }
    Image::Format get_format() const { return format_; }
    bool has_mipmaps() const { return mipmaps_; }
    int32_t get_mipmap_count() const;
    int64_t get_mipmap_offset(int32_t p_mipmap) const;
    int64_t get_data_size() const { return data_.size(); }
    bool is_compressed() const;
    PackedByteArray get_data() const { return data_; }
    void convert(Image::Format p_format);
};

} // namespace godot
