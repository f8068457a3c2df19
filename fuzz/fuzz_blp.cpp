// Fuzzes BLPLoader::load_image_from_bytes and load_compressed_image_from_bytes on the same input. Beyond
// memory errors it traps on any engine message from the decoder (a failed Image creation would log one), on
// anything but one BLPLoader message from a refused block copy, on an image whose data does not match its
// size and format, on blocks given for data the decoder refuses, and on the path form's in-place move giving
// other blocks than the copy.
#include <host/host.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "texture/blp_blocks.h"
#include "texture/blp_loader.h"

namespace {
// Declared sizes above this many pixels are legal, but allocating up to 1 GiB a run would leave little
// time for anything else.
constexpr uint64_t kFuzzPixelCap = uint64_t(1) << 18;

uint32_t le32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 20 && uint64_t(le32(data + 12)) * le32(data + 16) > kFuzzPixelCap) return 0;
    godot::PackedByteArray bytes;
    if (size > 0) {
        bytes.resize(static_cast<int64_t>(size));
        std::memcpy(bytes.ptrw(), data, size);
    }
    godot::Ref<godot::BLPLoader> loader;
    loader.instantiate();
    const godot::Ref<godot::Image> image = loader->load_image_from_bytes(bytes);
    if (!godot::host::messages().empty()) __builtin_trap();
    if (image.is_valid()) {
        const int64_t expected = int64_t(image->get_width()) * image->get_height() * 4;
        if (image->is_empty() || image->get_format() != godot::Image::FORMAT_RGBA8 ||
            image->get_data().size() != expected)
            __builtin_trap();
    }

    const godot::Ref<godot::Image> blocks = loader->load_compressed_image_from_bytes(bytes);
    const std::vector<godot::host::Message> said = godot::host::take_messages();
    // The path form's move of the levels inside the buffer it read gives what the copy gives.
    godot::PackedByteArray own;
    if (size > 0) {
        own.resize(static_cast<int64_t>(size));
        std::memcpy(own.ptrw(), data, size);
    }
    const ironquay::BlpBlocks moved = ironquay::take_blp_blocks(own);
    if (moved.image.is_valid() != blocks.is_valid() || !godot::host::messages().empty()) __builtin_trap();
    if (blocks.is_valid() &&
        (moved.image->get_data() != blocks->get_data() || moved.image->has_mipmaps() != blocks->has_mipmaps()))
        __builtin_trap();
    if (blocks.is_null()) {
        if (said.size() != 1 || said[0].text.rfind("BLPLoader: ", 0) != 0) __builtin_trap();
        return 0;
    }
    if (!said.empty() || image.is_null() || blocks->get_width() != image->get_width() ||
        blocks->get_height() != image->get_height())
        __builtin_trap();
    const godot::Image::Format format = blocks->get_format();
    if (format != godot::Image::FORMAT_DXT1 && format != godot::Image::FORMAT_DXT3 &&
        format != godot::Image::FORMAT_DXT5)
        __builtin_trap();
    // The last level ends where the data does, and mip 0's first bytes are the input's at its offset.
    const int64_t block_bytes = format == godot::Image::FORMAT_DXT1 ? 8 : 16;
    const int32_t last = blocks->get_mipmap_count();
    int64_t w = blocks->get_width(), h = blocks->get_height();
    for (int32_t level = 0; level < last; ++level) w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1;
    if (blocks->get_mipmap_offset(last) + ((w + 3) / 4) * ((h + 3) / 4) * block_bytes != blocks->get_data_size())
        __builtin_trap();
    const godot::PackedByteArray copied = blocks->get_data();
    const uint32_t mip0_offset = le32(data + 20);
    if (uint64_t(mip0_offset) + block_bytes > size || std::memcmp(copied.ptr(), data + mip0_offset, block_bytes) != 0)
        __builtin_trap();
    return 0;
}
