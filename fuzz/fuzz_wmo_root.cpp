// Feeds arbitrary bytes to the whole-object routine as a root without groups.
#include "wmo/wmo_object.h"

#include <cstdint>
#include <cstdlib>

using namespace godot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Dictionary object = ironquay::parse_wmo_object(ironquay::ByteSpan(data, size), {});
    // Whatever the root holds, the object lists exactly the groups it was given.
    if (Array(object.get("groups", Variant())).size() != 0) std::abort();
    return 0;
}
