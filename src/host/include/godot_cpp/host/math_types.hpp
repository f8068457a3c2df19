/*
 * Holds vectors, a quaternion and a colour as small structs whose named fields and array share one
 * union, so a component can be reached by name or by index. The vectors and the quaternion use
 * real_t and change size with REAL_T_IS_DOUBLE, while Color stays float in both builds. Comparison
 * is exact, component by component, so a NaN makes a value unequal even to itself and 0.0 equals
 * -0.0.
 */
#pragma once
// Plain math value types of the engine API. Like the binding's, each converts to String implicitly.
#include <godot_cpp/core/math_defs.hpp>

namespace godot {

// Declared only: the conversion operators below merely name String as their return type, so code
// that calls one needs string_types.hpp too.
class String;

struct [[nodiscard]] Vector2 {
    union {
        struct {
            real_t x, y;
        };
        // The same two numbers under size names: writing width changes x and coord[0].
        struct {
            real_t width, height;
        };
        real_t coord[2];
    };
    Vector2() : x(0), y(0) {}
    Vector2(real_t p_x, real_t p_y) : x(p_x), y(p_y) {}
    bool operator==(const Vector2 &o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vector2 &o) const { return !(*this == o); }
    operator String() const;
};

struct [[nodiscard]] Vector3 {
    union {
        struct {
            real_t x, y, z;
        };
        real_t coord[3];
    };
    Vector3() : x(0), y(0), z(0) {}
    Vector3(real_t p_x, real_t p_y, real_t p_z) : x(p_x), y(p_y), z(p_z) {}
    bool operator==(const Vector3 &o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vector3 &o) const { return !(*this == o); }
    operator String() const;
};

struct [[nodiscard]] Vector4 {
    union {
        struct {
            real_t x, y, z, w;
        };
        real_t components[4];
    };
    Vector4() : x(0), y(0), z(0), w(0) {}
    Vector4(real_t p_x, real_t p_y, real_t p_z, real_t p_w) : x(p_x), y(p_y), z(p_z), w(p_w) {}
    bool operator==(const Vector4 &o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Vector4 &o) const { return !(*this == o); }
    operator String() const;
};

struct [[nodiscard]] Quaternion {
    union {
        struct {
            real_t x, y, z, w;
        };
        real_t components[4];
    };
    // Starts as the identity rotation, w = 1, not as all zeros.
    Quaternion() : x(0), y(0), z(0), w(1) {}
    Quaternion(real_t p_x, real_t p_y, real_t p_z, real_t p_w) : x(p_x), y(p_y), z(p_z), w(p_w) {}
    bool operator==(const Quaternion &o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Quaternion &o) const { return !(*this == o); }
    operator String() const;
};

struct [[nodiscard]] Color {
    union {
        struct {
            float r, g, b, a;
        };
        float components[4];
    };
    // Opaque black: alpha defaults to 1 here and in the three-component form.
    Color() : r(0), g(0), b(0), a(1) {}
    Color(float p_r, float p_g, float p_b) : r(p_r), g(p_g), b(p_b), a(1) {}
    Color(float p_r, float p_g, float p_b, float p_a) : r(p_r), g(p_g), b(p_b), a(p_a) {}
    Color(const Color &p_c, float p_a) : r(p_c.r), g(p_c.g), b(p_c.b), a(p_a) {}
    bool operator==(const Color &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Color &o) const { return !(*this == o); }
    operator String() const;
};

} // namespace godot
