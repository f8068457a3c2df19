/*
 * Turns asset names into meshes in the export and hangs them on placement nodes. Both fill methods
 * first ask a lookup (model or world_object) for the asset; the lookup reads the file on the first
 * request and keeps the result, failures included, so later placements cost a map search. World
 * objects go back through fill_model for their doodads, which therefore share meshes with models
 * placed directly. Counters and name lists gathered on the way feed summary, so it is complete
 * only after the last placement.
 */
#include "gltf/gltf_placed_assets.h"

#include "common/engine_text.h"
#include "common/path_rules.h"
#include "gltf/gltf_export_parts.h"

#include <algorithm>

using namespace godot;

namespace ironquay::gltf {

namespace {

constexpr size_t kNamesListed = 5; // files named in the summary; the rest are counted

std::string files_line(const std::vector<std::string> &names, const char *what) {
    // Seven names give "7 files not found (A, B, C, D, E, ...)", one gives "1 file not found (A)".
    std::string line = std::to_string(names.size()) + (names.size() == 1 ? " file " : " files ") + what + " (";
    for (size_t i = 0; i < names.size() && i < kNamesListed; ++i) line += (i ? ", " : "") + names[i];
    if (names.size() > kNamesListed) line += ", ...";
    return line + ")";
}

} // namespace

// Runs once per asset that was read, after drawn is decided. An undrawn Tree.m2 ends up with
// "Tree.m2: not a readable model; its placements are left empty", because the warning added here
// passes through the prefixing loop too.
void PlacedAssets::settle(Asset &asset, const ClientAsset &read, size_t first, const std::string &error) {
    if (!asset.drawn) {
        unreadable_.push_back(read.name);
        out_.warnings.push_back(error + "; its placements are left empty");
    }
    // A warning that begins with the name already is not given it twice.
    for (size_t i = first; i < out_.warnings.size(); ++i) {
        // The trailing space makes the match end at the whole name, so a warning starting with a
        // longer name that merely begins the same still gets its prefix.
        if (out_.warnings[i].compare(0, read.name.size() + 1, read.name + " ") != 0)
            out_.warnings[i] = read.name + ": " + out_.warnings[i];
    }
}

const PlacedAssets::Asset &PlacedAssets::model(const std::string &name) {
    // Keyed by the file the name leads to, so "TREE.MDX" and "Tree.m2" share one mesh; a name that leads
    // nowhere is kept under itself.
    const std::string written = ironquay::archive_lookup_key(name);
    // The entry in models_ exists by now: the call that recorded this spelling went on to find or
    // create the asset under that key.
    if (const auto file = model_files_.find(written); file != model_files_.end()) return models_[file->second];
    // Each name is looked up in the archives once; the file it leads to is read from there by that name.
    const std::string found = find_client_model(archives_, name);
    const std::string key = found.empty() ? written : ironquay::archive_lookup_key(found);
    model_files_.emplace(written, key);
    const auto known = models_.find(key);
    // Reached when a new spelling leads to a file that is already loaded.
    if (known != models_.end()) return known->second;
    // Inserted before anything can fail, so a missing or unreadable file is remembered as undrawn
    // and is not read or reported again. Map references also stay valid while later assets are
    // added.
    Asset &asset = models_[key];
    if (found.empty()) {
        missing_.push_back(archive_name(name));
        return asset;
    }
    const ClientAsset read = read_client_model(archives_, found, false);
    // Taken before the reader's warnings are appended, so settle puts the file name on those as
    // well as on the ones from building the mesh.
    const size_t first = out_.warnings.size();
    out_.warnings.insert(out_.warnings.end(), read.warnings.begin(), read.warnings.end());
    // This text stands when the read gave no value, since add_m2_mesh is then not called.
    std::string error = "not a readable model";
    if (!read.value.is_empty()) asset.mesh = add_m2_mesh(read.value, parts::stem_of(read.name), textures_, out_, error);
    asset.drawn = asset.mesh >= 0;
    settle(asset, read, first, error);
    return asset;
}

const PlacedAssets::Asset &PlacedAssets::world_object(const std::string &name) {
    const std::string key = ironquay::archive_lookup_key(name);
    const auto known = objects_.find(key);
    if (known != objects_.end()) return known->second;
    Asset &asset = objects_[key];
    const ClientAsset read = read_client_world_object(archives_, name);
    // An absent file is listed as missing and skips settle; one that is found but cannot be drawn
    // is listed as unreadable by settle.
    if (!read.found) {
        missing_.push_back(read.name);
        return asset;
    }
    const size_t first = out_.warnings.size();
    out_.warnings.insert(out_.warnings.end(), read.warnings.begin(), read.warnings.end());
    std::string error = "not a readable world object";
    if (!read.value.is_empty()) {
        asset.drawn = add_wmo_meshes(read.value, parts::stem_of(read.name), textures_, out_, asset.groups, error);
        const Array doodads = read.value.get("doodad_placements", Array());
        asset.doodads.reserve(size_t(doodads.size()));
        // No entry is skipped, because the doodad sets refer to doodads by their index in this
        // list.
        for (int64_t d = 0; d < doodads.size(); ++d) {
            const Dictionary doodad = doodads[d];
            asset.doodads.push_back({doodad_node(doodad), utf8_of(doodad.get("name", String()))});
        }
        asset.doodad_sets = read.value.get("doodad_sets", Array());
    }
    settle(asset, read, first, error);
    return asset;
}

bool PlacedAssets::fill_model(int node, const std::string &name) {
    // Doodads arrive here too, so a world object with two doodads adds three to the count.
    ++placements_;
    const Asset &asset = model(name);
    if (!asset.drawn) return false;
    // The node is addressed by index, not by a held reference, since adding nodes can move the
    // vector's storage.
    out_.document.model().nodes[size_t(node)].mesh = asset.mesh;
    ++filled_;
    return true;
}

bool PlacedAssets::fill_world_object(int node, const std::string &name, int64_t doodad_set) {
    ++placements_;
    const Asset &asset = world_object(name);
    // An undrawn object stops here, so its doodads are neither placed nor counted.
    if (!asset.drawn) return false;
    ++filled_;
    gltf::Document &document = out_.document;
    // This reference outlives the fill_model calls below: they add to models_, while the object
    // lives in objects_.
    for (const auto &[group_name, mesh] : asset.groups) {
        tinygltf::Node group;
        group.name = group_name;
        group.mesh = mesh;
        document.add_node(std::move(group), node);
    }
    // The doodads of the default set and of the placement's own, each once.
    std::vector<std::pair<int64_t, int64_t>> ranges; // first doodad, end
    const int64_t doodads = int64_t(asset.doodads.size());
    if (asset.doodad_sets.is_empty()) {
        ranges.emplace_back(0, doodads);
    } else {
        std::vector<int64_t> sets{0};
        // Set 0 is already in the list; adding it again would place its doodads twice.
        if (doodad_set != 0) sets.push_back(doodad_set);
        for (const int64_t set : sets) {
            // A set number outside the object's list is passed over, and the default set still
            // applies.
            if (set < 0 || set >= asset.doodad_sets.size()) continue;
            const Dictionary range = asset.doodad_sets[set];
            const int64_t start = std::clamp<int64_t>(parts::int_of(range, "start", 0), 0, doodads);
            // Keeps the range inside the list: with 10 doodads, start 8 and count 5 become 8 to
            // 10, and start 12 becomes an empty range at 10.
            const int64_t count = std::clamp<int64_t>(parts::int_of(range, "count", 0), 0, doodads - start);
            ranges.emplace_back(start, start + count);
        }
    }
    for (const auto &[start, end] : ranges) {
        for (int64_t d = start; d < end; ++d) {
            const Doodad &doodad = asset.doodads[size_t(d)];
            fill_model(document.add_node(doodad.node, node), doodad.model);
        }
    }
    return true;
}

std::string PlacedAssets::summary() const {
    // The leading figures count placements while the reasons count files. One missing file placed
    // twice plus one unnamed placement, out of 20, reads "3 of 20 placements left empty: 1 file
    // not found (A), 1 names no file".
    const int64_t empty = placements_ - filled_;
    if (empty == 0) return "";
    std::vector<std::string> reasons;
    if (!missing_.empty()) reasons.push_back(files_line(missing_, "not found"));
    if (!unreadable_.empty()) reasons.push_back(files_line(unreadable_, "unreadable"));
    if (unnamed_ > 0) reasons.push_back(std::to_string(unnamed_) + (unnamed_ == 1 ? " names no file" : " name no file"));
    std::string line = std::to_string(empty) + " of " + std::to_string(placements_) + " placements left empty: ";
    for (size_t i = 0; i < reasons.size(); ++i) line += (i ? ", " : "") + reasons[i];
    return line;
}

} // namespace ironquay::gltf
