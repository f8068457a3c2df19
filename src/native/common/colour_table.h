#pragma once
// Colour channels stored as bytes: byte / 255 in single precision, from a table built at compile time so
// that colour passes do no division.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ironquay {

namespace detail {
constexpr std::array<float, 256> make_unit_channels() {
    std::array<float, 256> value{};
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<float>(i) / 255.0f;
    return value;
}
} // namespace detail

inline constexpr std::array<float, 256> kUnitChannels = detail::make_unit_channels();

inline float unit_channel(uint8_t byte) { return kUnitChannels[byte]; }

} // namespace ironquay
