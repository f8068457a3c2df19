/*
 * Exposes the M2 reader to Godot scripts. Each load method converts its arguments to UTF-8 text or
 * byte spans, runs the shared reader with a flag for the animated form, and emits the gathered
 * messages before handing back the dictionary. The object holds no state of its own, so the batch
 * methods work entirely from the model dictionary a script passes back in.
 */
#include "model/m2_loader.h"

#include "common/emit_messages.h"
#include "common/engine_text.h"
#include "common/read_whole_file.h"
#include "mesh/report_request.h"
#include "model/m2_parse.h"

namespace godot {

namespace {

Dictionary emitted(const ironquay::M2Result &result) {
    ironquay::emit(result.messages);
    return result.model;
}

} // namespace

void M2Loader::_bind_methods() {
    ClassDB::bind_method(D_METHOD("load_m2", "path"), &M2Loader::load_m2);
    ClassDB::bind_method(D_METHOD("load_m2_animated", "path"), &M2Loader::load_m2_animated);
    // The default belongs to the last argument: a script may leave out model_path but must pass
    // skin_bytes.
    ClassDB::bind_method(D_METHOD("load_m2_from_bytes", "model_bytes", "skin_bytes", "model_path"),
                         &M2Loader::load_m2_from_bytes, DEFVAL(String()));
    ClassDB::bind_method(D_METHOD("load_m2_animated_from_bytes", "model_bytes", "skin_bytes", "model_path"),
                         &M2Loader::load_m2_animated_from_bytes, DEFVAL(String()));
    ClassDB::bind_method(D_METHOD("get_batch_surfaces", "model"), &M2Loader::get_batch_surfaces);
    ClassDB::bind_method(D_METHOD("get_batch_mesh_arrays", "model", "batch"), &M2Loader::get_batch_mesh_arrays);
}

Dictionary M2Loader::load_m2(const String &path) {
    return emitted(ironquay::load_m2_files(ironquay::utf8_of(path), false));
}

Dictionary M2Loader::load_m2_animated(const String &path) {
    return emitted(ironquay::load_m2_files(ironquay::utf8_of(path), true));
}

Dictionary M2Loader::load_m2_from_bytes(const PackedByteArray &model_bytes, const PackedByteArray &skin_bytes,
                                        const String &model_path) {
    // Only the model bytes are tested here; empty skin bytes still go on to parse_m2.
    if (model_bytes.is_empty()) return Dictionary();
    return emitted(ironquay::parse_m2(ironquay::span_of(model_bytes), ironquay::utf8_of(model_path),
                                      ironquay::span_of(skin_bytes), false));
}

Dictionary M2Loader::load_m2_animated_from_bytes(const PackedByteArray &model_bytes, const PackedByteArray &skin_bytes,
                                                 const String &model_path) {
    if (model_bytes.is_empty()) return Dictionary();
    return emitted(ironquay::parse_m2(ironquay::span_of(model_bytes), ironquay::utf8_of(model_path),
                                      ironquay::span_of(skin_bytes), true));
}

Array M2Loader::get_batch_surfaces(const Dictionary &model) {
    return ironquay::reported("M2Loader", ironquay::model_batch_surfaces(model));
}

// The signed batch number is handed on as given, so a negative one is dealt with beyond this
// method.
Array M2Loader::get_batch_mesh_arrays(const Dictionary &model, int32_t batch) {
    return ironquay::reported("M2Loader", ironquay::model_batch_arrays(model, batch));
}

} // namespace godot
