/*
 * Packs the arguments of each log call into one list of Variants and passes it to _host_log with a
 * channel number. That number indexes the channel name table in _host_log, so the two must change
 * together.
 */
#pragma once
#include <godot_cpp/variant/variant.hpp>

#include <initializer_list>

namespace godot {

class UtilityFunctions {
    static void _host_log(int p_channel, std::initializer_list<Variant> p_args);

public:
    // The engine joins the arguments' text with no separator.
    template <typename... Args>
    static void print(const Variant &p_arg1, const Args &...p_args) {
        _host_log(0, {p_arg1, Variant(p_args)...});
    }
    template <typename... Args>
    static void push_warning(const Variant &p_arg1, const Args &...p_args) {
        _host_log(1, {p_arg1, Variant(p_args)...});
    }
    template <typename... Args>
    static void push_error(const Variant &p_arg1, const Args &...p_args) {
        _host_log(2, {p_arg1, Variant(p_args)...});
    }
};

} // namespace godot
