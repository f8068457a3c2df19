/*
 * Root of the engine-style classes, supplying the class names, binding hook and checked casts that
 * registration and Ref build on. Static functions name a type and virtual ones name an instance;
 * GDCLASS redefines both in a derived class.
 */
#pragma once
#include <godot_cpp/classes/wrapped.hpp>

namespace godot {

class Object : public Wrapped {
    friend class ClassDB;

protected:
    static void _bind_methods() {}
    // A derived class compares this address with its own: if they are equal, it declared no
    // _bind_methods and the inherited one is not run again.
    static void (*_get_bind_methods())() { return &Object::_bind_methods; }
    // The class chain a registered class answers is_class with (the engine knows it from its class db).
    virtual bool _host_is_class(const String &p_class) const { return p_class == String("Object"); }

public:
    typedef Object self_type;
    typedef Wrapped parent_type;
    static const StringName &get_class_static() {
        static const StringName string_name = StringName("Object");
        return string_name;
    }
    static const StringName &get_parent_class_static() { return Wrapped::get_class_static(); }
    static void initialize_class() {}

    virtual String get_class() const { return String("Object"); }
    bool is_class(const String &p_class) const { return _host_is_class(p_class); }

    template <typename T>
    static T *cast_to(Object *p_object) {
        // An object of another class gives null just as a null input does, so callers need one
        // test for both.
        return p_object ? dynamic_cast<T *>(p_object) : nullptr;
    }
    template <typename T>
    static const T *cast_to(const Object *p_object) {
        return p_object ? dynamic_cast<const T *>(p_object) : nullptr;
    }
    virtual ~Object() = default;
};

} // namespace godot
