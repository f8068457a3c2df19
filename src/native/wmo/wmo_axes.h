#pragma once
// WMO files are z-up; the engine is y-up and looks down -z. Every WMO position, direction and rotation
// goes through these two mappings so root placements and group geometry agree.
#include "common/engine.h"

namespace ironquay {

// (x, y, z) in the file becomes (-y, z, -x) in the engine.
inline godot::Vector3 wmo_vector(float x, float y, float z) { return godot::Vector3(-y, z, -x); }

// A rotation's vector part follows the same mapping; w is unchanged.
inline godot::Quaternion wmo_quaternion(float x, float y, float z, float w) {
    return godot::Quaternion(-y, z, -x, w);
}

} // namespace ironquay
