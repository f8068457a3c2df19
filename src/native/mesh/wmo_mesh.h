#pragma once
// World-object groups as surfaces over WMOLoader's dictionaries: a batch over the group's streams, the
// group's liquid, and what a batch is drawn with.
#include "mesh/mesh_surface.h"

namespace ironquay {

// The batch's triangles over the group's streams, in the engine's clockwise order: a group stores its
// triangles counter-clockwise and the loader keeps that order, so each triangle's last two corners swap.
// Empty when no whole triangle of the batch's range lies within the group.
MeshSurface build_group_batch(const godot::Dictionary &group, const godot::Dictionary &batch);

// The group's liquid: a quad over its heights for every tile whose low nibble is not 0xF (those stay dry),
// mapped from the file's axes to the engine's like the rest of the group, normals up. Empty when the group
// has no liquid or it covers no tile.
MeshSurface build_group_liquid(const godot::Dictionary &group);

// What a script needs to draw a batch: "material_id", "blend_mode" and "flags" of the root's material (0
// when it has none), "texture_index" (its first texture, an index into the root's "textures", or -1) and
// "texture" (that name, or "").
godot::Dictionary group_batch_look(const godot::Dictionary &object, const godot::Dictionary &batch);

} // namespace ironquay
