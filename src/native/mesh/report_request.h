#pragma once
// The shells' side of a mesh request: its value, with its error (if any) reported once through the
// engine's error channel under the class's name.
#include "common/engine_text.h"
#include "mesh/mesh_arrays.h"

namespace ironquay {

template <typename Value>
Value reported(const char *class_name, const MeshRequest<Value> &request) {
    if (!request.error.empty()) {
        godot::UtilityFunctions::push_error(string_from_utf8(std::string(class_name) + ": " + request.error));
    }
    return request.value;
}

} // namespace ironquay
