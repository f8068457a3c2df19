/*
 * Turns a model's bytes and those of its skin profile into one dictionary, with the messages
 * gathered on the way. load_m2_files reads both files and hands them to parse_m2, which checks the
 * header and lets build_m2 run the stages. The model and its tables are read first, the skin is
 * then resolved against that model, and the animation stage comes last, only when asked for.
 */
#include "model/m2_parse.h"

#include "common/engine_text.h"
#include "common/read_whole_file.h"
#include "model/m2_animation.h"
#include "model/m2_model.h"
#include "model/m2_skin.h"

using namespace godot;

namespace ironquay {

namespace {

enum class Header { too_short, wrong_magic, model };

// The size test comes first so that the magic is read from bytes that exist; empty data counts as
// too_short.
Header check_header(const ByteSpan &data) {
    if (data.size < kM2HeaderSize) return Header::too_short;
    return read_u32(data, 0) == kM2Magic ? Header::model : Header::wrong_magic;
}

// Expects data that check_header has passed as a model, since the flags are read at a fixed header
// offset with no size test here.
Dictionary build_m2(const ByteSpan &data, const std::string &path_utf8, const ByteSpan &skin, bool animated,
                    Messages &messages) {
    const M2Model model = read_m2_model(data, path_utf8, animated);
    const M2Tables tables = read_m2_tables(data);
    SkinResult skinned;
    // A missing or invalid skin only adds a warning and leaves skinned empty, so the model still
    // comes back with its vertices but with no indices or batches.
    read_skin(model, skin, skin_name_for(path_utf8), skinned, messages);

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
    d["model_path"] = string_from_utf8(path_utf8);
    d["vertices"] = model.positions;
    d["normals"] = model.normals;
    d["uvs"] = model.uvs;
    d["uvs2"] = model.uvs2;
    d["indices"] = skinned.indices;
    d["batches"] = skinned.batches;
    // A static read leaves the keys below out altogether instead of setting them empty.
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

// For example, "a/b.m2" gives "a/b00.skin"; a path without a dot just gets the suffix, so "b"
// gives "b00.skin".
std::string skin_path_for(const std::string &model_path_utf8) {
    const size_t dot = model_path_utf8.rfind('.');
    return (dot == std::string::npos ? model_path_utf8 : model_path_utf8.substr(0, dot)) + "00.skin";
}

std::string skin_name_for(const std::string &model_path_utf8) {
    // Bytes handed over without a model path have no file name to give the skin.
    return model_path_utf8.empty() ? std::string("skin_bytes") : skin_path_for(model_path_utf8);
}

M2Result parse_m2(const ByteSpan &model, const std::string &path_utf8, const ByteSpan &skin, bool animated) {
    M2Result out;
    switch (check_header(model)) {
    // Adds no message: the caller gets an empty model and nothing to report.
    case Header::too_short: break;
    case Header::wrong_magic:
        add_message(out.messages, Channel::error, "M2Loader: unexpected magic, expected MD20");
        break;
    case Header::model: out.model = build_m2(model, path_utf8, skin, animated, out.messages); break;
    }
    return out;
}

M2Result load_m2_files(const std::string &path_utf8, bool animated) {
    const PackedByteArray model = read_whole_file(string_from_utf8(path_utf8));
    if (model.is_empty()) {
        M2Result out;
        add_message(out.messages, Channel::error, "M2Loader: cannot read " + path_utf8);
        return out;
    }
    // Only a file that passes the header check has a skin worth looking for.
    PackedByteArray skin;
    if (check_header(span_of(model)) == Header::model) {
        skin = read_whole_file(string_from_utf8(skin_path_for(path_utf8)));
    }
    // When the header check failed, skin is still empty here; parse_m2 repeats the check and adds
    // the message for a wrong magic.
    return parse_m2(span_of(model), path_utf8, span_of(skin), animated);
}

} // namespace ironquay
