#pragma once
// A baked pixel as the tests compare it, the colour of pixels no chunk paints, and the tile and chunk
// dictionaries the bake and the splat maps read.
#include <host/host.hpp>

#include <cstdint>
#include <ostream>
#include <vector>

namespace ironquay::testing {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline const Rgb kFill{102, 140, 76};

inline godot::Dictionary layer(int64_t texture_id) {
    godot::Dictionary d;
    d["texture_id"] = texture_id;
    return d;
}

inline godot::Dictionary chunk(int64_t x, int64_t y, const std::vector<int64_t> &ids,
                               const std::vector<godot::PackedByteArray> &alphas = {}) {
    godot::Dictionary d;
    d["index_x"] = x;
    d["index_y"] = y;
    godot::Array layers;
    for (int64_t id : ids) layers.push_back(layer(id));
    d["layers"] = layers;
    godot::Array maps;
    for (const godot::PackedByteArray &a : alphas) maps.push_back(a);
    d["alpha_maps"] = maps;
    return d;
}

inline godot::Dictionary tile(const std::vector<const char *> &names, const godot::Array &chunks) {
    godot::PackedStringArray textures;
    for (const char *n : names) textures.push_back(godot::String(n));
    godot::Dictionary d;
    d["textures"] = textures;
    d["chunks"] = chunks;
    return d;
}

} // namespace ironquay::testing
