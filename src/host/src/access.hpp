#pragma once
// The stand-in's own way into the values it implements; kept out of the public headers so the library,
// which must compile against the binding as well, cannot reach it.
#include <godot_cpp/variant/variant.hpp>

#include <string_view>
#include <variant>

namespace godot::host_detail {

struct Access {
    template <typename T>
    static const T *get_if(const Variant &p_value) {
        return std::get_if<T>(&p_value.value_);
    }
    static bool same_key(const Variant &p_a, const Variant &p_b) { return p_a.same_key(p_b); }
    static size_t key_hash(const Variant &p_value) { return p_value.key_hash(); }
    static std::u32string_view view(const String &p_string) { return p_string.view(); }
    static const String &text(const StringName &p_name) { return p_name.text_; }
};

} // namespace godot::host_detail
