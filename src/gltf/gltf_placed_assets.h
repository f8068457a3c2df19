#pragma once
// Placements filled with their assets from a client's archives: each model and world object is read,
// parsed and made into meshes once, and every placement is a node referring to those meshes (glTF mesh
// instancing), so the file grows with the number of assets, not of placements.
#include "gltf/client_assets.h"
#include "gltf/gltf_export.h"

#include <map>

namespace ironquay::gltf {

class PlacedAssets {
public:
    PlacedAssets(godot::Ref<godot::MPQManager> archives, TextureFinder &textures, GltfExport &out)
        : archives_(std::move(archives)), textures_(textures), out_(out) {}

    // Gives a placement's node the model's mesh. False when the model is absent, unreadable or has nothing
    // to draw: the node stays empty, and is counted.
    bool fill_model(int node, const std::string &name);
    // Hangs a world object's groups under a placement's node, and the doodads of its default set (set 0)
    // and of doodad_set, in the object's space, each filled as a model. An object without doodad sets
    // brings all its doodads.
    bool fill_world_object(int node, const std::string &name, int64_t doodad_set);
    // A placement whose name id names no file: left empty, and counted.
    void leave_unnamed() {
        ++placements_;
        ++unnamed_;
    }

    int64_t placements() const { return placements_; }
    int64_t filled() const { return filled_; }
    // "12 of 403 placements left empty: 3 files not found (NAME, ...)", with the unreadable files and the
    // placements naming no file after it; "" when every placement was filled.
    std::string summary() const;

private:
    struct Doodad {
        tinygltf::Node node; // in the object's space
        std::string model;
    };
    struct Asset {
        bool drawn = false;
        int mesh = -1;                                   // a model's mesh
        std::vector<std::pair<std::string, int>> groups; // a world object's group meshes
        std::vector<Doodad> doodads;                     // a world object's doodads, made once for every placement
        godot::Array doodad_sets;
    };
    const Asset &model(const std::string &name);
    const Asset &world_object(const std::string &name);
    // Records why an asset cannot be drawn; the warnings it raised since `first` name it.
    void settle(Asset &asset, const ClientAsset &read, size_t first, const std::string &error);

    godot::Ref<godot::MPQManager> archives_;
    TextureFinder &textures_;
    GltfExport &out_;
    // By the name of the file, as the archives compare names; a model by the file its name resolves to.
    std::map<std::string, Asset> models_, objects_;
    std::map<std::string, std::string> model_files_; // a model's name as written, its file's key
    std::vector<std::string> missing_, unreadable_;
    int64_t placements_ = 0, filled_ = 0, unnamed_ = 0;
};

} // namespace ironquay::gltf
