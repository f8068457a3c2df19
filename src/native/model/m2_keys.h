/*
 * Holds the ready-made field names for the dictionaries a parse hands out, with each member's text
 * equal to its own name. M2Model carries one instance as keys, and the skin stage reaches the
 * names through it when it fills batch and skinned-surface dictionaries. The texts are part of the
 * result that callers look up, so changing one renames a field for them.
 */
#pragma once
// Dictionary keys that repeat once per batch, surface, bone or sequence, built once per parse: making
// an engine string from text costs a conversion and an allocation, copying one costs neither. (Not
// static: engine strings must not outlive the engine.)
#include "common/engine.h"

namespace ironquay {

// The const members rule out assignment, here and in M2Model, which can still be constructed and
// returned by value.
struct M2Keys {
    const godot::String activity_score{"activity_score"};
    const godot::String alias_next{"alias_next"};
    const godot::String billboard_bone_flags{"billboard_bone_flags"};
    // Written together with the other billboard fields, and left out when no vertex of the batch
    // or surface turns.
    const godot::String billboard_data{"billboard_data"};
    const godot::String billboard_vertex_count{"billboard_vertex_count"};
    const godot::String bone_combo_index{"bone_combo_index"};
    const godot::String bone_count{"bone_count"};
    const godot::String bones{"bones"};
    const godot::String color_index{"color_index"};
    const godot::String duration{"duration"};
    const godot::String flags{"flags"};
    const godot::String has_billboard{"has_billboard"};
    const godot::String id{"id"};
    const godot::String index_count{"index_count"};
    const godot::String index_start{"index_start"};
    const godot::String indices{"indices"};
    const godot::String material_id{"material_id"};
    const godot::String material_layer{"material_layer"};
    const godot::String normals{"normals"};
    const godot::String parent{"parent"};
    const godot::String pivot{"pivot"};
    const godot::String priority_plane{"priority_plane"};
    const godot::String rotation{"rotation"};
    const godot::String scale{"scale"};
    const godot::String shader_id{"shader_id"};
    // The batch's own flag byte; the second batch flag field goes under skin_flags2.
    const godot::String skin_flags{"skin_flags"};
    const godot::String skin_flags2{"skin_flags2"};
    const godot::String texture_combo_index{"texture_combo_index"};
    const godot::String texture_coord_combo_index{"texture_coord_combo_index"};
    const godot::String texture_count{"texture_count"};
    const godot::String texture_transform_combo_index{"texture_transform_combo_index"};
    const godot::String texture_weight_combo_index{"texture_weight_combo_index"};
    const godot::String times{"times"};
    const godot::String translation{"translation"};
    const godot::String uvs{"uvs"};
    const godot::String uvs2{"uvs2"};
    const godot::String values{"values"};
    const godot::String variation{"variation"};
    const godot::String vertices{"vertices"};
    const godot::String weights{"weights"};
};

} // namespace ironquay
