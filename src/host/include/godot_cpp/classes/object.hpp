#pragma once
#include <godot_cpp/classes/wrapped.hpp>

namespace godot {

class Object : public Wrapped {
    friend class ClassDB;

protected:
    static void _bind_methods() {}

public:
    static const StringName &get_class_static() {
        static const StringName name("Object");
        return name;
    }
    static const StringName &get_parent_class_static() {
        static const StringName name("");
        return name;
    }
    static void initialize_class() {}
    virtual String get_class() const { return String("Object"); }
    virtual bool _host_is_class(const String &p_class) const { return p_class == String("Object"); }
    bool is_class(const String &p_class) const { return _host_is_class(p_class); }

    template <typename T>
    static T *cast_to(Object *p_object) {
        return p_object ? dynamic_cast<T *>(p_object) : nullptr;
    }
    template <typename T>
    static const T *cast_to(const Object *p_object) {
        return p_object ? dynamic_cast<const T *>(p_object) : nullptr;
    }
};

} // namespace godot
