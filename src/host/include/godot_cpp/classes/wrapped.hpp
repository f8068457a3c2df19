#pragma once
#include <godot_cpp/host/variant_core.hpp>

namespace godot {

class ClassDB;

class Wrapped {
public:
    virtual ~Wrapped() = default;
};

} // namespace godot

// Placed first in a registered class's body. Like the binding's macro, it ends in `private:`.
#define GDCLASS(m_class, m_inherits)                                                                  \
private:                                                                                              \
    friend class ::godot::ClassDB;                                                                    \
                                                                                                      \
public:                                                                                               \
    typedef m_class self_type;                                                                        \
    typedef m_inherits parent_type;                                                                   \
    static const ::godot::StringName &get_class_static() {                                            \
        static const ::godot::StringName name(#m_class);                                              \
        return name;                                                                                  \
    }                                                                                                 \
    static const ::godot::StringName &get_parent_class_static() { return m_inherits::get_class_static(); } \
    ::godot::String get_class() const override { return ::godot::String(#m_class); }                 \
    bool _host_is_class(const ::godot::String &p_class) const override {                             \
        return p_class == ::godot::String(#m_class) || m_inherits::_host_is_class(p_class);           \
    }                                                                                                 \
    static void initialize_class() {                                                                  \
        if (&m_class::_bind_methods != &m_inherits::_bind_methods) m_class::_bind_methods();          \
    }                                                                                                 \
                                                                                                      \
private:
