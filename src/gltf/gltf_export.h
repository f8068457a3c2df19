#pragma once
// glTF 2.0 export of the loaders' dictionaries: a model, a world object, a terrain tile. Coordinates are
// the engine coordinates the loaders return (glTF is Y-up, right-handed, like the engine); nothing is
// re-mapped on the way out. Front faces are counter-clockwise, as glTF wants.
#include "common/engine.h"
#include "gltf/gltf_document.h"
#include "gltf/texture_finder.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ironquay::gltf {

class PlacedAssets;

struct GltfExport {
    gltf::Document document;
    std::vector<std::string> warnings; // what was left out or left untextured, and why
    // The textures embedded so far, by name and sampler: each image goes into the file once, however many
    // models and world objects use it.
    std::map<std::string, int> textures;
};

// M2Loader's dictionary: one mesh, a primitive per batch with its texture embedded. With `animated` (the
// dictionary of load_m2_animated): a primitive per skinned surface, the bones as a node hierarchy, a skin,
// and the default sequence as an animation. `name` names the mesh's node. False (with error) when the
// model has nothing to draw.
bool export_m2(const godot::Dictionary &model, bool animated, const std::string &name, TextureFinder &textures,
               GltfExport &out, std::string &error);

// The model's mesh alone (a primitive per batch, textures embedded), for nodes to refer to: its index, or
// -1 (with error) when the model has nothing to draw.
int add_m2_mesh(const godot::Dictionary &model, const std::string &name, TextureFinder &textures, GltfExport &out,
                std::string &error);

// A world object's group meshes alone, "NAME group G" each with its mesh index, in group order; false
// (with error) when no group has anything to draw.
bool add_wmo_meshes(const godot::Dictionary &object, const std::string &name, TextureFinder &textures,
                    GltfExport &out, std::vector<std::pair<std::string, int>> &groups, std::string &error);

// WMOLoader.load_wmo's dictionary: a mesh per group with a primitive per batch and one for the group's
// liquid, and the doodad placements as empty nodes named after their models.
// With `fill`, each doodad's node is given its model's mesh.
bool export_wmo(const godot::Dictionary &object, const std::string &name, TextureFinder &textures, GltfExport &out,
                std::string &error, PlacedAssets *fill = nullptr);

// A doodad placement of a world object as an empty node in the object's space.
tinygltf::Node doodad_node(const godot::Dictionary &doodad);

// ADTLoader's dictionary and the albedo ADTBaker baked from it: the terrain as one mesh textured with the
// albedo, the liquids as a water mesh, and the placements as empty nodes named after their models.
// With `fill`, each placement's node is given its asset: a model's mesh, or a world object's groups and
// the doodads of its set and the default set.
bool export_adt(const godot::Dictionary &tile, const godot::Ref<godot::Image> &albedo, const std::string &name,
                GltfExport &out, std::string &error, PlacedAssets *fill = nullptr);
// The same with the albedo made by `bake`, which is called, and its image encoded, on a thread of its own
// while the terrain's streams are built (so it must not touch what the export touches: the archives, the
// texture finder, `out`). The file is the one the albedo itself would give.
bool export_adt(const godot::Dictionary &tile, const std::function<godot::Ref<godot::Image>()> &bake,
                const std::string &name, GltfExport &out, std::string &error, PlacedAssets *fill = nullptr);

} // namespace ironquay::gltf
