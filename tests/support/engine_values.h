#pragma once
// Reading engine values back in tests: a dictionary's keys in order, as UTF-8.
#include "common/engine.h"

#include <string>
#include <vector>

namespace ironquay::testing {

inline std::vector<std::string> keys_of(const godot::Dictionary &d) {
    std::vector<std::string> out;
    const godot::Array keys = d.keys();
    for (int64_t i = 0; i < keys.size(); ++i) out.push_back(godot::String(keys[i]).utf8().get_data());
    return out;
}

} // namespace ironquay::testing
