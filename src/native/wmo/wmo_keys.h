#pragma once
// Dictionary keys that repeat once per material, doodad set, placement or batch, built once per object
// (a root and all its groups) as the model's are once per model: making an engine string from text
// costs a conversion and an allocation, copying one costs neither. (Not static: engine strings must not
// outlive the engine.)
#include "common/engine.h"

namespace ironquay {

struct WmoKeys {
    const godot::String blend_mode{"blend_mode"};
    const godot::String color{"color"};
    const godot::String color2{"color2"};
    const godot::String count{"count"};
    const godot::String diffuse_color{"diffuse_color"};
    const godot::String emissive_color{"emissive_color"};
    const godot::String flags{"flags"};
    const godot::String flags2{"flags2"};
    const godot::String index_count{"index_count"};
    const godot::String index_start{"index_start"};
    const godot::String material_id{"material_id"};
    const godot::String name{"name"};
    const godot::String pos{"pos"};
    const godot::String rot{"rot"};
    const godot::String scale{"scale"};
    const godot::String shader{"shader"};
    const godot::String start{"start"};
    const godot::String texture0{"texture0"};
    const godot::String texture1{"texture1"};
    const godot::String texture2{"texture2"};
    const godot::String vertex_count{"vertex_count"};
    const godot::String vertex_start{"vertex_start"};
};

} // namespace ironquay
