#pragma once
// M2Loader: reads an M2 model with its first skin profile and, on request, its skeletal animation.
#include "common/byte_reader.h"
#include "common/engine.h"

namespace ironquay {

// Parses model bytes; reads the skin profile next to `path` and runs the animation stage when asked.
godot::Dictionary parse_m2(const ByteSpan &data, const godot::String &path, bool animated);
// The same with the skin profile's bytes in hand (empty when there is none); nothing is read from disk.
godot::Dictionary parse_m2_with_skin(const ByteSpan &data, const godot::String &path, const ByteSpan &skin,
                                     bool animated);

} // namespace ironquay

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
