/*
 * Turns model and skin fixtures into bytes, runs them through parse_m2 and unpacks the engine
 * containers of the result, so that tests can compare them with standard vectors. The parse
 * overload taking builders serialises them for the overload taking bytes, which keeps just the
 * model dictionary; a test that needs the messages calls parse_with_messages instead. No state is
 * kept between calls.
 */
#pragma once
// Shared helpers of the model tests: parsing built fixtures and reading engine values back as plain C++.
#include "model/m2_parse.h"
#include "support/engine_values.h"
#include "model/m2_loader.h"
#include "writers/m2_builder.h"
#include "support/writer_names.h"

#include <host/host.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ironquay::testing {

// Parses the model with its skin bytes in hand; nothing is read from disk.
inline M2Result parse_with_messages(const std::vector<uint8_t> &model, const std::vector<uint8_t> &skin,
                                    bool animated, const std::string &path = "models/test.m2") {
    return parse_m2(span(model), path, span(skin), animated);
}
inline godot::Dictionary parse(const std::vector<uint8_t> &model, const std::vector<uint8_t> &skin, bool animated,
                               const std::string &path = "models/test.m2") {
    return parse_with_messages(model, skin, animated, path).model;
}
inline godot::Dictionary parse(const M2File &model, const SkinFile &skin, bool animated,
                               const std::string &path = "models/test.m2") {
    return parse(model.build(), skin.build(), animated, path);
}

// Works for any packed array with size() and operator[]; decay_t strips the reference and const
// from what operator[] returns, so the vector holds plain values.
template <typename P>
auto to_vector(const P &packed) {
    std::vector<std::decay_t<decltype(packed[0])>> out;
    for (int64_t i = 0; i < packed.size(); ++i) out.push_back(packed[i]);
    return out;
}

inline std::vector<int32_t> ints(const godot::Variant &v) { return to_vector(godot::PackedInt32Array(v)); }
inline std::vector<float> floats(const godot::Variant &v) { return to_vector(godot::PackedFloat32Array(v)); }

inline godot::Dictionary dict_at(const godot::Variant &array, int64_t i) {
    const godot::Array a = array;
    return a[i];
}

// Three vertices at distinct positions, each fully weighted to bone slot 0.
inline M2File triangle_model() {
    M2File m;
    for (int i = 0; i < 3; ++i) {
        M2VertexSpec v;
        // The nine coordinates all differ, from (0, 10, 20) to (2, 12, 22), so a swapped axis or
        // vertex shows in a comparison.
        v.position = {float(i), float(i) + 10, float(i) + 20};
        m.vertices.push_back(v);
    }
    return m;
}

// The argument is copied once into actual_, so an expression with side effects is evaluated a
// single time, and the do/while makes the three checks one statement after an unbraced if.
#define EXPECT_VEC3(v, ex, ey, ez)                                                                                \
    do {                                                                                                          \
        const godot::Vector3 actual_ = (v);                                                                       \
        EXPECT_FLOAT_EQ(actual_.x, ex);                                                                           \
        EXPECT_FLOAT_EQ(actual_.y, ey);                                                                           \
        EXPECT_FLOAT_EQ(actual_.z, ez);                                                                           \
    } while (0)

} // namespace ironquay::testing
