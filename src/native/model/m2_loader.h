#pragma once
// M2Loader: reads an M2 model with its first skin profile and, on request, its skeletal animation.
#include "common/engine.h"

namespace godot {

class M2Loader : public RefCounted {
    GDCLASS(M2Loader, RefCounted)

protected:
    static void _bind_methods();

public:
    Dictionary load_m2(const String &path);
    Dictionary load_m2_animated(const String &path);
};

} // namespace godot
