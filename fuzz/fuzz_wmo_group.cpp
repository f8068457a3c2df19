// Feeds arbitrary bytes to the whole-object routine as the one group of an object without a root.
#include "wmo/wmo_object.h"

#include <cstdint>
#include <cstdlib>

using namespace godot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Dictionary object = ironquay::parse_wmo_object(ironquay::ByteSpan(), {ironquay::ByteSpan(data, size)});
    // Whatever the group holds, it takes exactly one place in the list.
    if (Array(object.get("groups", Variant())).size() != 1) std::abort();
    return 0;
}
