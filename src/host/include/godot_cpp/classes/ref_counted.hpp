#pragma once
#include <godot_cpp/classes/object.hpp>

namespace godot {

class RefCounted : public Object {
    GDCLASS(RefCounted, Object)

    int32_t refcount_ = 0;

protected:
    static void _bind_methods() {}

public:
    RefCounted() = default;
    bool init_ref() {
        ++refcount_;
        return true;
    }
    bool reference() {
        ++refcount_;
        return true;
    }
    // True when the last reference went away and the object should be freed.
    bool unreference() { return --refcount_ <= 0; }
    int32_t get_reference_count() const { return refcount_; }
};

} // namespace godot
