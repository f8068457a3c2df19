#pragma once
// Dictionary keys that repeat once per map chunk, layer, liquid, placement or map tile, built once per
// parse: making an engine string from text costs a conversion and an allocation, copying one costs
// neither. (Not static: engine strings must not outlive the engine.)
#include "common/engine.h"

namespace ironquay {

struct TerrainKeys {
    const godot::String alpha_maps{"alpha_maps"};
    const godot::String alpha_offset{"alpha_offset"};
    const godot::String doodad_set{"doodad_set"};
    const godot::String effect_id{"effect_id"};
    const godot::String flags{"flags"};
    const godot::String height{"height"};
    const godot::String heights{"heights"};
    const godot::String holes{"holes"};
    const godot::String index_x{"index_x"};
    const godot::String index_y{"index_y"};
    const godot::String layers{"layers"};
    const godot::String liquid_id{"liquid_id"};
    const godot::String liquids{"liquids"};
    const godot::String mask{"mask"};
    const godot::String max_height{"max_height"};
    const godot::String min_height{"min_height"};
    const godot::String name_id{"name_id"};
    const godot::String name_set{"name_set"};
    const godot::String normals{"normals"};
    const godot::String origin{"origin"};
    const godot::String pos{"pos"};
    const godot::String rot{"rot"};
    const godot::String scale{"scale"};
    const godot::String texture_id{"texture_id"};
    const godot::String unique_id{"unique_id"};
    const godot::String vertex_format{"vertex_format"};
    const godot::String width{"width"};
    const godot::String x{"x"};
    const godot::String x_offset{"x_offset"};
    const godot::String y{"y"};
    const godot::String y_offset{"y_offset"};
};

} // namespace ironquay
