#pragma once
// Typed reads of a loader's dictionary that may be malformed: a key that is missing or holds another type
// gives the fallback.
#include "common/engine.h"

#include <cstdint>

namespace ironquay {

inline int64_t int_of(const godot::Dictionary &d, const char *key, int64_t fallback = -1) {
    const godot::Variant v = d.get(key, godot::Variant());
    return v.get_type() == godot::Variant::INT ? int64_t(v) : fallback;
}

inline bool has_value_of_type(const godot::Dictionary &d, const char *key, godot::Variant::Type type) {
    return d.get(key, godot::Variant()).get_type() == type;
}

} // namespace ironquay
