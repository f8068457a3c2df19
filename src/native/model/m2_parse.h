#pragma once
// The model routines behind M2Loader: a model with its first skin profile and, on request, its skeletal
// animation, as one dictionary with the messages the engine class reports.
#include "common/byte_reader.h"
#include "common/diagnostics.h"
#include "common/engine.h"

#include <string>

namespace ironquay {

struct M2Result {
    godot::Dictionary model; // empty when the file is unreadable or not a model
    Messages messages;
};

// The skin profile's file next to the model: the model path with its last "." and what follows replaced
// by "00.skin".
std::string skin_path_for(const std::string &model_path_utf8);

// What skin warnings call the skin: skin_path_for(model_path_utf8), or "skin_bytes" without a path.
std::string skin_name_for(const std::string &model_path_utf8);

// Parses model bytes with the skin profile's bytes in hand (empty when there is none). path_utf8 is the
// model's path: it is reported as "model_path", names the skin in warnings and picks the default
// sequence of some models.
M2Result parse_m2(const ByteSpan &model, const std::string &path_utf8, const ByteSpan &skin, bool animated);

// Reads the model at path_utf8 and the skin profile next to it, then parses them as parse_m2 does bytes
// handed over with that path.
M2Result load_m2_files(const std::string &path_utf8, bool animated);

} // namespace ironquay
