/*
 * Reads keyed animation tracks out of a model file and reduces them to single figures: the offset
 * of a first key, a normalised quaternion, or a constant speed. A track is two outer tables whose
 * entries refer to one inner array per sequence, so a reading goes from the track to an outer
 * entry and then to the keys. Both speed estimates share one search for a usable sequence and
 * differ only in how they turn its end keys into a rate.
 */
#include "model/m2_tracks.h"

#include <algorithm>
#include <cmath>

namespace ironquay {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr uint32_t kTimeSize = 4;

// The first sequence whose times and values both hold at least two keys and span a usable time.
struct SpeedSample {
    Table times;
    Table values;
    uint32_t last = 0;  // index of the last key used
    float seconds = 0;  // time between the first and the last key
};

// Sequences are tried in file order, and only indices present in both outer tables count.
std::optional<SpeedSample> first_speed_sample(const ByteSpan &file, uint64_t track_at, uint32_t value_size) {
    const Track track = read_track(file, track_at);
    const uint32_t sequences = std::min(track.times.count, track.values.count);
    for (uint32_t i = 0; i < sequences; ++i) {
        SpeedSample s;
        s.times = inner_array(file, track.times, i, kTimeSize);
        s.values = inner_array(file, track.values, i, value_size);
        if (!s.times.usable() || !s.values.usable()) continue;
        // Times and values are paired by index, so the shorter array decides: 5 times and 3 values
        // make key 2 the last.
        const uint32_t n = std::min(s.times.count, s.values.count);
        if (n < 2) continue;
        s.last = n - 1;
        // Unsigned subtraction on purpose: times that run backwards wrap to a large span.
        const uint32_t span = read_u32(s.times.bytes, s.times.at(s.last)) - read_u32(s.times.bytes, 0);
        // Times of 1000 then 0 give 4294966296 ms, so the resulting speed is close to zero.
        s.seconds = float(span) / 1000.0f;
        // Both estimators divide by seconds, so a sequence with equal end times must not be
        // returned.
        if (s.seconds > 0.0001f) return s;
    }
    return std::nullopt;
}

// Rotation about z in radians: z = w = 0.7071 gives atan2(1, 0), a quarter turn.
float angle_of(const Quat &q) {
    return std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
}

} // namespace

Track read_track(const ByteSpan &file, uint64_t track_at) {
    Track t;
    t.times = table_at(file, track_at + m2_track::kTimes, kRefStride);
    t.values = table_at(file, track_at + m2_track::kValues, kRefStride);
    return t;
}

Table inner_array(const ByteSpan &file, const Table &outer, uint32_t index, uint32_t value_size) {
    if (index >= outer.count) {
        Table empty;
        empty.stride = value_size;
        return empty;
    }
    return table_of(file, read_ref(outer.bytes, outer.at(index)), value_size);
}

std::optional<uint64_t> first_key(const ByteSpan &file, uint64_t track_at, uint32_t value_size) {
    const Table values = table_at(file, track_at + m2_track::kValues, kRefStride);
    for (uint32_t i = 0; i < values.count; ++i) {
        const ArrayRef inner = read_ref(values.bytes, values.at(i));
        if (usable(file, inner, value_size)) return inner.offset;
    }
    return std::nullopt;
}

Quat normalize_or_identity(float x, float y, float z, float w) {
    const float length = std::sqrt(x * x + y * y + z * z + w * w);
    if (length <= 0.000001f) return Quat{};
    return Quat{x / length, y / length, z / length, w / length};
}

Quat unpack_quaternion(uint16_t u0, uint16_t u1, uint16_t u2, uint16_t u3) {
    // 32768 maps to 0 and 65535 to 1, while 0 lands just below -1; normalising afterwards absorbs
    // that.
    auto component = [](uint16_t u) { return (float(u) - 32768.0f) / 32767.0f; };
    return normalize_or_identity(component(u0), component(u1), component(u2), component(u3));
}

Quat read_packed_quaternion(const ByteSpan &s, uint64_t at) {
    return unpack_quaternion(read_u16(s, at), read_u16(s, at + 2), read_u16(s, at + 4), read_u16(s, at + 6));
}

godot::Vector2 estimate_translation_speed(const ByteSpan &file, uint64_t track_at) {
    const std::optional<SpeedSample> s = first_speed_sample(file, track_at, kVec3Key);
    if (!s) return godot::Vector2(0, 0);
    const uint64_t last = s->values.at(s->last);
    // Only the end keys matter, and the third component is ignored.
    const float dx = read_f32(s->values.bytes, last) - read_f32(s->values.bytes, 0);
    const float dy = read_f32(s->values.bytes, last + 4) - read_f32(s->values.bytes, 4);
    return godot::Vector2(dx / s->seconds, dy / s->seconds);
}

float estimate_rotation_speed(const ByteSpan &file, uint64_t track_at) {
    const std::optional<SpeedSample> s = first_speed_sample(file, track_at, kQuatKey);
    if (!s) return 0.0f;
    const float first = angle_of(read_packed_quaternion(s->values.bytes, 0));
    const float last = angle_of(read_packed_quaternion(s->values.bytes, s->values.at(s->last)));
    // Each angle lies within half a turn of zero, so the difference is wrapped to the shorter way
    // round: 3.0 to -3.0 gives -6.0, which becomes about 0.283.
    float delta = last - first;
    while (delta > kPi) delta -= kTwoPi;
    while (delta < -kPi) delta += kTwoPi;
    return delta / s->seconds;
}

} // namespace ironquay
