// Arbitrary bytes through WDTLoader.load_wdt_from_bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/engine.h"
#include "host/host.hpp"
#include "terrain/wdt_loader.h"

using namespace godot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PackedByteArray bytes;
    bytes.resize(int64_t(size));
    if (size > 0) std::memcpy(bytes.ptrw(), data, size);
    Ref<WDTLoader> loader;
    loader.instantiate();
    Dictionary result = loader->load_wdt_from_bytes(bytes);
    (void)result;
    host::clear_messages(); // the warning log would otherwise grow across runs
    return 0;
}
