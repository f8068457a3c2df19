#pragma once
// Models and world objects read straight from a client's archives through MPQManager, with the files they
// bring along (a model's first skin profile, a world object's groups), parsed as the loaders parse them.
#include "archive/mpq_manager.h"
#include "common/engine.h"

#include <string>
#include <vector>

namespace ironquay::gltf {

struct ClientAsset {
    godot::Dictionary value;           // the loader's dictionary; empty when the file is absent or unreadable
    bool found = false;                // the archives hold the file
    std::string name;                  // the name it was found under
    std::vector<std::string> warnings; // the parse's warnings and errors, in order
};

// A stored name as the archives hold it: backslashes between folders.
std::string archive_name(std::string name);

// The name the archives hold a model under: name itself (backslashes between folders), or, for a name
// ending in .mdx or .mdl, which older tiles and world objects store, the .m2 beside it when the archives
// lack the name as written; "" when they hold neither.
std::string find_client_model(const godot::Ref<godot::MPQManager> &archives, const std::string &name);

// The model found as find_client_model finds it, with its first skin profile (its name with "00.skin" for
// its extension).
ClientAsset read_client_model(const godot::Ref<godot::MPQManager> &archives, const std::string &name, bool animated);

// "" for a whole root; for one that ends inside a chunk, a warning naming it: the records from there on,
// its doodads among them, are lost.
std::string cut_root_warning(const std::string &name, const godot::PackedByteArray &root);

// The world object's root with the groups its header counts, "NAME_000.wmo" onward (a missing group is a
// warning and an empty dictionary, as WMOLoader.load_wmo gives it). A group file is not a root: found,
// with a warning and nothing read. A root cut short is read as far as it goes, with cut_root_warning's
// warning.
ClientAsset read_client_world_object(const godot::Ref<godot::MPQManager> &archives, const std::string &name);

} // namespace ironquay::gltf
