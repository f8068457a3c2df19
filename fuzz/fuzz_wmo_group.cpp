// Feeds arbitrary bytes to the whole-object routine as the one group of an object without a root, then
// builds that group's surfaces.
#include "mesh/mesh_arrays.h"
#include "wmo/wmo_object.h"

#include <cstdint>
#include <cstdlib>

using namespace godot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Dictionary object = ironquay::parse_wmo_object(ironquay::ByteSpan(), {ironquay::ByteSpan(data, size)});
    // Whatever the group holds, it takes exactly one place in the list.
    if (Array(object.get("groups", Variant())).size() != 1) std::abort();
    // Its batches and liquid as surfaces; a group that was read has no reason to be refused.
    const bool read = !Dictionary(Array(object.get("groups", Variant()))[0]).is_empty();
    if (read && !ironquay::group_batch_surfaces(object, 0).error.empty()) std::abort();
    if (read && !ironquay::group_liquid_surface(object, 0).error.empty()) std::abort();
    return 0;
}
