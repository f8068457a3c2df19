#pragma once
// Engine values compared bit for bit: same types, same keys in the same order, packed arrays byte for byte
// and floats by their bits (so -0 differs from 0 and a NaN equals the same NaN), the way two routines that
// claim to return the same thing must agree.
#include "support/engine_values.h"

#include <cstring>
#include <string>

namespace ironquay::testing {

namespace same_bits_detail {

template <typename Packed>
bool same_packed(const godot::Variant &a, const godot::Variant &b) {
    const Packed x = a, y = b;
    if (x.size() != y.size()) return false;
    return x.size() == 0 || std::memcmp(x.ptr(), y.ptr(), size_t(x.size()) * sizeof(x.ptr()[0])) == 0;
}

} // namespace same_bits_detail

// "" when a and b agree bit for bit; otherwise where they first differ, as a path of keys and indices.
inline std::string first_difference(const godot::Variant &a, const godot::Variant &b, const std::string &at = "$") {
    using godot::Variant;
    using namespace same_bits_detail;
    if (a.get_type() != b.get_type()) return at + ": types differ";
    switch (a.get_type()) {
    case Variant::DICTIONARY: {
        const godot::Dictionary x = a, y = b;
        const std::vector<std::string> kx = keys_of(x), ky = keys_of(y);
        if (kx != ky) return at + ": keys differ";
        for (const std::string &k : kx) {
            const std::string d = first_difference(x[k.c_str()], y[k.c_str()], at + "." + k);
            if (!d.empty()) return d;
        }
        return "";
    }
    case Variant::ARRAY: {
        const godot::Array x = a, y = b;
        if (x.size() != y.size()) return at + ": lengths differ";
        for (int64_t i = 0; i < x.size(); ++i) {
            const std::string d = first_difference(x[i], y[i], at + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    }
    case Variant::FLOAT: {
        const double x = a, y = b;
        return std::memcmp(&x, &y, sizeof x) == 0 ? "" : at + ": floats differ";
    }
    case Variant::VECTOR2: {
        const godot::Vector2 x = a, y = b;
        return std::memcmp(&x, &y, sizeof x) == 0 ? "" : at + ": vectors differ";
    }
    case Variant::VECTOR3: {
        const godot::Vector3 x = a, y = b;
        return std::memcmp(&x, &y, sizeof x) == 0 ? "" : at + ": vectors differ";
    }
    case Variant::VECTOR4: {
        const godot::Vector4 x = a, y = b;
        return std::memcmp(&x, &y, sizeof x) == 0 ? "" : at + ": vectors differ";
    }
    case Variant::PACKED_BYTE_ARRAY: return same_packed<godot::PackedByteArray>(a, b) ? "" : at + ": bytes differ";
    case Variant::PACKED_INT32_ARRAY: return same_packed<godot::PackedInt32Array>(a, b) ? "" : at + ": ints differ";
    case Variant::PACKED_FLOAT32_ARRAY:
        return same_packed<godot::PackedFloat32Array>(a, b) ? "" : at + ": floats differ";
    case Variant::PACKED_VECTOR2_ARRAY:
        return same_packed<godot::PackedVector2Array>(a, b) ? "" : at + ": vectors differ";
    case Variant::PACKED_VECTOR3_ARRAY:
        return same_packed<godot::PackedVector3Array>(a, b) ? "" : at + ": vectors differ";
    case Variant::PACKED_VECTOR4_ARRAY:
        return same_packed<godot::PackedVector4Array>(a, b) ? "" : at + ": vectors differ";
    default: return a == b ? "" : at + ": values differ";
    }
}

} // namespace ironquay::testing
