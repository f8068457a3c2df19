// Feeds arbitrary bytes to the group parse through load_wmo_from_bytes, as the one group of an object.
#include "wmo/wmo_loader.h"

#include <cstdint>
#include <cstring>

using namespace godot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PackedByteArray group;
    if (size > 0) {
        group.resize(static_cast<int64_t>(size));
        std::memcpy(group.ptrw(), data, size);
    }
    Array groups;
    groups.push_back(group);
    Ref<WMOLoader> loader;
    loader.instantiate();
    Dictionary result = loader->load_wmo_from_bytes(PackedByteArray(), groups);
    (void)result;
    return 0;
}
