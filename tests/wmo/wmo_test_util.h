#pragma once
// Helpers shared by the WMO tests, beside the common adapters.
#include "support/engine_values.h"
#include "common/byte_reader.h"
#include "common/engine.h"
#include "writers/wmo_builder.h"
#include "support/writer_names.h"

namespace ironquay::testing {

// Copy-initialisation picks the Variant's own conversion; T(v) would be ambiguous for arrays.
template <typename T>
T as(const godot::Variant &v) {
    T value = v;
    return value;
}

inline godot::Dictionary dict_item(const godot::Dictionary &d, const char *key, int64_t i) {
    const godot::Array a = field(d, key);
    return a[i];
}

} // namespace ironquay::testing
