#pragma once
// What a terrain shader does with ADTBaker.get_splat_maps's images, on the CPU: each pixel of the 1024-pixel
// tile blends its chunk's layer textures by the alpha image's weights. Given the textures the bake used, it
// must give the bake's 1024-pixel image bit for bit.
#include "texture/albedo_bake.h"
#include "texture/albedo_paint.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ironquay::testing {

inline std::vector<uint8_t> blend_by_splat_maps(const godot::Dictionary &maps, const godot::Dictionary &cache) {
    const godot::PackedStringArray textures = maps["textures"];
    const godot::Ref<godot::Image> indices = maps["layer_indices"];
    const godot::Ref<godot::Image> alpha = maps["alpha"];
    std::vector<LayerTexture> layers(size_t(textures.size()));
    for (int64_t i = 0; i < textures.size(); ++i) {
        const godot::Ref<godot::Image> image = cache.get(textures[i], godot::Variant());
        if (image.is_null()) continue;
        layers[size_t(i)] = LayerTexture{image->get_data(), image->get_width(), image->get_height(), true};
    }
    const godot::PackedByteArray index_bytes = indices->get_data(), alpha_bytes = alpha->get_data();
    constexpr int64_t side = 1024, chunk = 64;
    std::vector<uint8_t> out(size_t(side * side * 3));
    for (int64_t y = 0; y < side; ++y) {
        for (int64_t x = 0; x < side; ++x) {
            uint8_t *px = &out[size_t((y * side + x) * 3)];
            const uint8_t *index = index_bytes.ptr() + ((y / chunk) * 16 + x / chunk) * 4;
            const uint8_t *a = alpha_bytes.ptr() + (y * side + x) * 4;
            if (index[0] == 255) {
                std::copy(kBakeFill, kBakeFill + 3, px);
                continue;
            }
            float w[4] = {0.0f, a[0] / 255.0f, a[1] / 255.0f, a[2] / 255.0f};
            w[0] = std::max(0.0f, 1.0f - w[1] - w[2] - w[3]);
            const float sum = w[0] + w[1] + w[2] + w[3];
            if (sum > 0.0f) {
                for (float &v : w) v /= sum;
            }
            const float s = ((float(x % chunk) + 0.5f) / float(chunk)) * kTextureRepeats;
            const float t = ((float(y % chunk) + 0.5f) / float(chunk)) * kTextureRepeats;
            float rgb[3] = {0.0f, 0.0f, 0.0f};
            for (int k = 0; k < 4; ++k) {
                // A layer without a texture keeps its weight and adds nothing.
                if (index[k] == 255 || !(w[k] > 0.0f) || index[k] >= layers.size()) continue;
                const LayerColor c = sample_layer(layers[index[k]], s, t);
                rgb[0] += w[k] * c.r;
                rgb[1] += w[k] * c.g;
                rgb[2] += w[k] * c.b;
            }
            for (int i = 0; i < 3; ++i) px[i] = uint8_t(std::min(std::max(rgb[i], 0.0f), 1.0f) * 255.0f + 0.5f);
        }
    }
    return out;
}

} // namespace ironquay::testing
