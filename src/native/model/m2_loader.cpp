#include "model/m2_loader.h"

#include "common/read_whole_file.h"
#include "model/m2_animation.h"
#include "model/m2_model.h"
#include "model/m2_skin.h"

#include <optional>

using namespace godot;

namespace ironquay {

namespace {

bool header_ok(const ByteSpan &data) {
    if (data.size < kM2HeaderSize) return false;
    if (read_u32(data, 0) != kM2Magic) {
        UtilityFunctions::push_error("M2Loader: unexpected magic, expected MD20");
        return false;
    }
    return true;
}

std::string utf8_of(const String &s) {
    const CharString bytes = s.utf8();
    return std::string(bytes.get_data(), size_t(bytes.length()));
}

// skin: the profile's bytes, or nothing to read it from next to the model.
Dictionary build_m2(const ByteSpan &data, const String &path, const std::optional<ByteSpan> &skin, bool animated) {
    const M2Model model = read_m2_model(data, utf8_of(path), animated);
    const M2Tables tables = read_m2_tables(data);

    SkinResult skinned;
    if (skin) {
        const std::string skin_path = skin_path_for(model.path_utf8);
        read_skin(model, *skin, String::utf8(skin_path.data(), int64_t(skin_path.size())), skinned);
    } else {
        run_skin_stage(model, skinned);
    }

    Dictionary d;
    d["textures"] = tables.textures;
    d["texture_types"] = tables.texture_types;
    d["texture_flags"] = tables.texture_flags;
    d["materials"] = tables.materials;
    d["texture_combos"] = tables.texture_combos;
    d["texture_coord_combos"] = tables.texture_coord_combos;
    d["texture_weight_combos"] = tables.texture_weight_combos;
    d["texture_transform_combos"] = tables.texture_transform_combos;
    d["texture_combiner_combos"] = tables.texture_combiner_combos;
    d["m2_colors"] = tables.colors;
    d["texture_weights"] = tables.texture_weights;
    d["texture_transforms"] = tables.texture_transforms;
    d["m2_flags"] = int64_t(read_i32(data, m2_header::kFlags));
    d["model_path"] = path;
    d["vertices"] = model.positions;
    d["normals"] = model.normals;
    d["uvs"] = model.uvs;
    d["uvs2"] = model.uvs2;
    d["indices"] = skinned.indices;
    d["batches"] = skinned.batches;
    if (!animated) return d;

    const AnimationResult anim = run_animation_stage(model);
    d["animated_surfaces"] = skinned.animated_surfaces;
    d["bone_lookup_table"] = read_u16_table(model.bone_lookup);
    d["bones"] = anim.bones;
    d["sequences"] = anim.sequences;
    d["animation_sequence_index"] = anim.sequence_index;
    d["animation_id"] = anim.id;
    d["animation_length"] = anim.length;
    d["animation_activity_score"] = anim.activity;
    return d;
}

} // namespace

Dictionary parse_m2(const ByteSpan &data, const String &path, bool animated) {
    if (!header_ok(data)) return Dictionary();
    return build_m2(data, path, std::nullopt, animated);
}

Dictionary parse_m2_with_skin(const ByteSpan &data, const String &path, const ByteSpan &skin, bool animated) {
    if (!header_ok(data)) return Dictionary();
    return build_m2(data, path, skin, animated);
}

} // namespace ironquay

namespace godot {

namespace {

Dictionary load(const String &path, bool animated) {
    const PackedByteArray bytes = ironquay::read_whole_file(path);
    if (bytes.is_empty()) {
        UtilityFunctions::push_error("M2Loader: cannot read ", path);
        return Dictionary();
    }
    return ironquay::parse_m2(ironquay::span_of(bytes), path, animated);
}

} // namespace

void M2Loader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_m2", "path"), &M2Loader::load_m2);
    ClassDB::bind_method(D_METHOD("load_m2_animated", "path"), &M2Loader::load_m2_animated);
}

Dictionary M2Loader::load_m2(const String &path) { return load(path, false); }

Dictionary M2Loader::load_m2_animated(const String &path) { return load(path, true); }

} // namespace godot
