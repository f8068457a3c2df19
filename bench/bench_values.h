#pragma once
// Fixture bytes as the engine arrays the benchmarked calls take.
#include "common/engine.h"

#include <cstdint>
#include <algorithm>
#include <vector>

inline godot::PackedByteArray packed(const std::vector<uint8_t> &bytes) {
    godot::PackedByteArray out;
    out.resize(int64_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), out.ptrw());
    return out;
}
