#pragma once
// A baked pixel as the tests compare it, and the colour of pixels no chunk paints.
#include <ostream>

namespace ironquay::testing {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline const Rgb kFill{102, 140, 76};

} // namespace ironquay::testing
