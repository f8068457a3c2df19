// Fuzzes BLPLoader::load_image_from_bytes. Beyond memory errors it traps on any engine message (a
// failed Image creation would log one) and on an image whose data does not match its size.
#include <host/host.hpp>

#include <cstdint>
#include <cstring>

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
    return 0;
}
