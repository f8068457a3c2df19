// Feeds arbitrary bytes to the root parse through load_wmo_from_bytes.
#include "wmo/wmo_loader.h"

#include <cstdint>
#include <cstring>

using namespace godot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PackedByteArray root;
    if (size > 0) {
        root.resize(static_cast<int64_t>(size));
        std::memcpy(root.ptrw(), data, size);
    }
    Ref<WMOLoader> loader;
    loader.instantiate();
    Dictionary result = loader->load_wmo_from_bytes(root, Array());
    (void)result;
    return 0;
}
