/*
 * Turns loader dictionaries into engine surface arrays, with a message in place of a crash when
 * the argument has the wrong shape. Each request first checks that the keys it needs hold the
 * right types, then has a builder make a MeshSurface, and last converts that with surface_arrays.
 * Requests for a single batch, or for a tile's or chunk's ground, report an error when nothing can
 * be built, while those that list surfaces skip the empty ones. World-object requests share
 * group_of, whose error they pass on unchanged.
 */
#include "mesh/mesh_arrays.h"

#include "mesh/dictionary_values.h"
#include "mesh/model_mesh.h"
#include "mesh/terrain_mesh.h"
#include "mesh/wmo_mesh.h"

using namespace godot;

namespace ironquay {

namespace {

template <typename Value>
MeshRequest<Value> failed(std::string error) {
    return MeshRequest<Value>{Value(), std::move(error)};
}

bool is_tile(const Dictionary &tile) { return has_value_of_type(tile, "chunks", Variant::ARRAY); }

// Looks only at the types of the three values. Ranges and index values are left to the triangle
// building, so a model that passes here may still yield no surface.
bool is_model(const Dictionary &model) {
    return has_value_of_type(model, "vertices", Variant::PACKED_VECTOR3_ARRAY) &&
           has_value_of_type(model, "indices", Variant::PACKED_INT32_ARRAY) &&
           has_value_of_type(model, "batches", Variant::ARRAY);
}

bool is_world_object(const Dictionary &object) { return has_value_of_type(object, "groups", Variant::ARRAY); }

bool is_group(const Dictionary &group) {
    return has_value_of_type(group, "vertices", Variant::PACKED_VECTOR3_ARRAY) &&
           has_value_of_type(group, "indices", Variant::PACKED_INT32_ARRAY) &&
           has_value_of_type(group, "batches", Variant::ARRAY);
}

const char *const kNotTile = "not a tile dictionary (ADTLoader.load_adt's result has a \"chunks\" array)";
const char *const kNotModel =
    "not a model dictionary (M2Loader.load_m2's result has \"vertices\", \"indices\" and \"batches\")";

// The group numbered `group` of a world object, or the reason there is none.
MeshRequest<Dictionary> group_of(const Dictionary &object, int64_t group) {
    if (!is_world_object(object)) {
        return failed<Dictionary>("not a world-object dictionary (WMOLoader.load_wmo's result has a \"groups\" array)");
    }
    const Array groups = object.get("groups", Array());
    // The number is checked before the array is indexed; with 3 groups, 0 to 2 pass and 3 or -1
    // give the message.
    if (group < 0 || group >= groups.size()) {
        return failed<Dictionary>("group " + std::to_string(group) + " out of range (" + std::to_string(groups.size()) +
                                  " groups)");
    }
    const Dictionary value = groups[group];
    // An empty entry gets its own message, ahead of the shape check, so that a group the loader
    // did not read is told apart from a dictionary of the wrong kind.
    if (value.is_empty()) return failed<Dictionary>("group " + std::to_string(group) + " was not read");
    if (!is_group(value)) {
        return failed<Dictionary>("group " + std::to_string(group) +
                                  " is not a world-object group (a read group has \"vertices\", \"indices\" and \"batches\")");
    }
    return MeshRequest<Dictionary>{value, {}};
}

} // namespace

MeshRequest<Array> tile_ground_arrays(const Dictionary &tile) {
    if (!is_tile(tile)) return failed<Array>(kNotTile);
    // The builder must be given somewhere to count unreadable chunks. The count is not reported:
    // the tile's remaining chunks are still drawn, and only a tile with no ground at all is an
    // error.
    int64_t left_out = 0;
    const MeshSurface ground = build_tile_ground(tile, left_out);
    if (ground.is_empty()) return failed<Array>("the tile has no ground to draw (no map chunk with 145 heights and an open cell)");
    return MeshRequest<Array>{surface_arrays(ground), {}};
}

MeshRequest<Array> chunk_ground_arrays(const Dictionary &chunk) {
    if (!has_value_of_type(chunk, "heights", Variant::PACKED_FLOAT32_ARRAY) ||
        !has_value_of_type(chunk, "origin", Variant::VECTOR3)) {
        return failed<Array>("not a map chunk dictionary (an entry of a tile's \"chunks\" has \"heights\" and \"origin\")");
    }
    const MeshSurface ground = build_chunk_ground(chunk);
    // An empty surface has two causes, so the chunk is read again to tell them apart: unreadable
    // ground is an error, ground that is all holes is not.
    if (ground.is_empty() && !chunk_has_ground(chunk)) {
        return failed<Array>("the map chunk has no ground (no 145 heights, or an origin that is not finite)");
    }
    // A chunk whose every cell is a hole has nothing to draw, which is no error.
    return MeshRequest<Array>{surface_arrays(ground), {}};
}

MeshRequest<Array> tile_liquid_surfaces(const Dictionary &tile) {
    if (!is_tile(tile)) return failed<Array>(kNotTile);
    return MeshRequest<Array>{liquid_surface_entries(build_tile_liquids(tile)), {}};
}

MeshRequest<Array> model_batch_surfaces(const Dictionary &model) {
    if (!is_model(model)) return failed<Array>(kNotModel);
    // The presence of "animated_surfaces" decides which list is walked. The two kinds of part need
    // different builders, so the same flag picks the builder below.
    const bool animated = has_value_of_type(model, "animated_surfaces", Variant::ARRAY);
    const Array parts = model.get(animated ? "animated_surfaces" : "batches", Array());
    const int64_t bone_count = Array(model.get("bones", Array())).size();
    Array out;
    for (int64_t i = 0; i < parts.size(); ++i) {
        const Dictionary part = parts[i];
        // A plain batch starts out with the whole model's vertices and is compacted to its own; a
        // skinned surface already carries just its corners.
        const MeshSurface surface = animated ? build_skinned_surface(part, bone_count) : compacted(build_model_batch(model, part));
        if (surface.is_empty()) continue;
        Dictionary entry;
        // The position in the source list, not in the result: if part 1 of 0, 1 and 2 is empty,
        // the entries carry 0 and 2. merge leaves existing keys alone, so the look cannot replace
        // this number.
        entry["index"] = i;
        entry.merge(batch_look(model, part));
        entry["arrays"] = surface_arrays(surface);
        out.push_back(entry);
    }
    return MeshRequest<Array>{out, {}};
}

MeshRequest<Array> model_batch_arrays(const Dictionary &model, int64_t batch) {
    if (!is_model(model)) return failed<Array>(kNotModel);
    const Array batches = model.get("batches", Array());
    if (batch < 0 || batch >= batches.size()) {
        return failed<Array>("batch " + std::to_string(batch) + " out of range (" + std::to_string(batches.size()) +
                             " batches)");
    }
    const MeshSurface surface = build_model_batch(model, batches[batch]);
    // Tested before compacting, which never changes the number of triangles.
    if (surface.is_empty()) return failed<Array>("batch " + std::to_string(batch) + " has no triangle within the model");
    return MeshRequest<Array>{surface_arrays(compacted(surface)), {}};
}

MeshRequest<Array> group_batch_surfaces(const Dictionary &object, int64_t group) {
    const MeshRequest<Dictionary> found = group_of(object, group);
    if (!found.error.empty()) return failed<Array>(found.error);
    const Array batches = found.value.get("batches", Array());
    Array out;
    for (int64_t i = 0; i < batches.size(); ++i) {
        const Dictionary batch = batches[i];
        const MeshSurface surface = compacted(build_group_batch(found.value, batch));
        if (surface.is_empty()) continue;
        Dictionary entry;
        entry["index"] = i;
        // The look is taken from the whole world object, while the triangles come from the group.
        entry.merge(group_batch_look(object, batch));
        entry["arrays"] = surface_arrays(surface);
        out.push_back(entry);
    }
    return MeshRequest<Array>{out, {}};
}

MeshRequest<Dictionary> group_liquid_surface(const Dictionary &object, int64_t group) {
    const MeshRequest<Dictionary> found = group_of(object, group);
    if (!found.error.empty()) return failed<Dictionary>(found.error);
    const MeshSurface surface = build_group_liquid(found.value);
    Dictionary out;
    // A group without liquid is ordinary, so the empty dictionary goes back without an error.
    if (surface.is_empty()) return MeshRequest<Dictionary>{out, {}};
    // Reads as -1 when the liquid has no integer "material_id".
    out["material_id"] = int_of(Dictionary(found.value.get("liquid", Dictionary())), "material_id");
    out["arrays"] = surface_arrays(surface);
    return MeshRequest<Dictionary>{out, {}};
}

} // namespace ironquay
