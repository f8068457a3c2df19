#pragma once
// Animated-value tracks: the layout shared by colours, texture weights, texture transforms and bones,
// and the few readings the loader takes from them.
#include "model/m2_format.h"

#include <optional>

namespace ironquay {

// A track's two outer tables: one inner array reference per sequence for key times and for key values.
struct Track {
    Table times;  // references to unsigned 32-bit millisecond times
    Table values; // references to key values
};

Track read_track(const ByteSpan &file, uint64_t track_at);

// Inner array `index` of an outer table, as a table of value_size records (empty when unusable).
Table inner_array(const ByteSpan &file, const Table &outer, uint32_t index, uint32_t value_size);

// File offset of the first value of the first usable values inner array, if any; key times play no part.
std::optional<uint64_t> first_key(const ByteSpan &file, uint64_t track_at, uint32_t value_size);

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};

// Four stored 16-bit components mapped to [-1, 1] and normalised; a near-zero length gives identity.
Quat unpack_quaternion(uint16_t u0, uint16_t u1, uint16_t u2, uint16_t u3);
Quat read_packed_quaternion(const ByteSpan &s, uint64_t at);
Quat normalize_or_identity(float x, float y, float z, float w);

// Speed of the first sequence with two keys at distinct times: units per second in x and y.
godot::Vector2 estimate_translation_speed(const ByteSpan &file, uint64_t track_at);
// Radians per second about the texture's normal, from the first and last keys of that sequence.
float estimate_rotation_speed(const ByteSpan &file, uint64_t track_at);

} // namespace ironquay
