#pragma once
#include <godot_cpp/host/variant_core.hpp>

namespace godot {

class ClassDB;

class Wrapped {
    friend class ClassDB;

public:
    static const StringName &get_class_static() {
        static const StringName string_name = StringName("Wrapped");
        return string_name;
    }
    virtual ~Wrapped() = default;
};

} // namespace godot

// Placed first in a registered class's body. As the binding's macro, it makes copy assignment private and
// ends in `private:`; ClassDB::register_class checks, as the binding does, that the class declares its own
// _bind_methods. Unlike the binding's, initialize_class binds on every registration: the stand-in loads the
// extension again within one process, where the engine would have reloaded the library.
#define GDCLASS(m_class, m_inherits)                                                                  \
private:                                                                                              \
    void operator=(const m_class & /*p_rval*/) {}                                                     \
    friend class ::godot::ClassDB;                                                                    \
    friend class ::godot::Wrapped;                                                                    \
                                                                                                      \
protected:                                                                                            \
    static void (*_get_bind_methods())() { return &m_class::_bind_methods; }                          \
    bool _host_is_class(const ::godot::String &p_class) const override {                             \
        return p_class == ::godot::String(#m_class) || m_inherits::_host_is_class(p_class);           \
    }                                                                                                 \
                                                                                                      \
public:                                                                                               \
    typedef m_class self_type;                                                                        \
    typedef m_inherits parent_type;                                                                   \
    static void initialize_class() {                                                                  \
        if (m_class::_get_bind_methods() != m_inherits::_get_bind_methods()) _bind_methods();         \
    }                                                                                                 \
    static const ::godot::StringName &get_class_static() {                                            \
        static const ::godot::StringName string_name = ::godot::StringName(U## #m_class);             \
        return string_name;                                                                           \
    }                                                                                                 \
    static const ::godot::StringName &get_parent_class_static() { return m_inherits::get_class_static(); } \
    ::godot::String get_class() const override { return ::godot::String(#m_class); }                 \
                                                                                                      \
private:
