#pragma once
// The tests call the format writers (src/writers) by the tests' own namespace, beside the adapters of
// engine_values.h: ironquay::testing::build_adt, or build_adt after `using namespace ironquay::testing`.
namespace ironquay::writers {}

namespace ironquay::testing {
using namespace ironquay::writers;
} // namespace ironquay::testing
