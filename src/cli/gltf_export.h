#pragma once
// glTF 2.0 export of the loaders' dictionaries: a model, a world object, a terrain tile. Coordinates are
// the engine coordinates the loaders return (glTF is Y-up, right-handed, like the engine); nothing is
// re-mapped on the way out. Front faces are counter-clockwise, as glTF wants.
#include "cli/gltf_document.h"
#include "cli/texture_finder.h"
#include "common/engine.h"

#include <string>
#include <vector>

namespace ironquay::cli {

struct GltfExport {
    gltf::Document document;
    std::vector<std::string> warnings; // what was left out or left untextured, and why
};

// M2Loader's dictionary: one mesh, a primitive per batch with its texture embedded. With `animated` (the
// dictionary of load_m2_animated): a primitive per skinned surface, the bones as a node hierarchy, a skin,
// and the default sequence as an animation. `name` names the mesh's node. False (with error) when the
// model has nothing to draw.
bool export_m2(const godot::Dictionary &model, bool animated, const std::string &name, TextureFinder &textures,
               GltfExport &out, std::string &error);

// WMOLoader.load_wmo's dictionary: a mesh per group with a primitive per batch and one for the group's
// liquid, and the doodad placements as empty nodes named after their models.
bool export_wmo(const godot::Dictionary &object, const std::string &name, TextureFinder &textures, GltfExport &out,
                std::string &error);

// ADTLoader's dictionary and the albedo ADTBaker baked from it: the terrain as one mesh textured with the
// albedo, the liquids as a water mesh, and the placements as empty nodes named after their models.
bool export_adt(const godot::Dictionary &tile, const godot::Ref<godot::Image> &albedo, const std::string &name,
                GltfExport &out, std::string &error);

} // namespace ironquay::cli
