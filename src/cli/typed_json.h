#pragma once
// The typed JSON encoding of engine values used by `ironquay run` and `ironquay dump`, both directions.
#include "common/engine.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace ironquay::cli {

using Json = nlohmann::ordered_json;

// A value that cannot be decoded (unknown "@type", malformed fields, an unknown variable).
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Resolves {"@var": name} while decoding; throws DecodeError for an unknown name.
using VariableLookup = std::function<godot::Variant(const std::string &name)>;

// Values nested deeper than this are refused with a DecodeError, as the engine's own JSON parser refuses
// structures that are too deep.
constexpr int kMaxValueDepth = 512;

godot::Variant decode_value(const Json &json, const VariableLookup &lookup);

struct EncodeOptions {
    // When > 0, arrays and packed arrays longer than this are summarised (length and the first items).
    int64_t summarise_above = 0;
};

Json encode_value(const godot::Variant &value, const EncodeOptions &options = {});

std::string to_utf8(const godot::String &text);

} // namespace ironquay::cli
