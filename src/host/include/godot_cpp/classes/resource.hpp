#pragma once
#include <godot_cpp/classes/ref.hpp>

namespace godot {

class Resource : public RefCounted {
    GDCLASS(Resource, RefCounted)

protected:
    static void _bind_methods() {}
    // A new, independent resource of the same class with the same data.
    virtual Resource *_host_duplicate() const { return memnew(Resource); }

public:
    Ref<Resource> duplicate(bool p_deep = false) const {
        (void)p_deep;
        return Ref<Resource>(_host_duplicate());
    }
};

} // namespace godot
