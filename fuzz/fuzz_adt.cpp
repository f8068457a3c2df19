// Arbitrary bytes through ADTLoader.load_adt_from_bytes: once as a whole tile, and once wrapped as a
// tile whose only map chunk and liquid table are those same bytes, so that short inputs reach the map
// chunk, alpha map and liquid readers directly.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/engine.h"
#include "host/host.hpp"
#include "terrain/adt_loader.h"

using namespace godot;

namespace {

void put_chunk(PackedByteArray &out, int64_t &at, const char *reversed_tag, const uint8_t *data, size_t size) {
    uint8_t *p = out.ptrw();
    std::memcpy(p + at, reversed_tag, 4);
    const uint32_t n = uint32_t(size);
    std::memcpy(p + at + 4, &n, 4);
    if (size > 0) std::memcpy(p + at + 8, data, size);
    at += int64_t(8 + size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Ref<ADTLoader> loader;
    loader.instantiate();

    PackedByteArray bytes;
    bytes.resize(int64_t(size));
    if (size > 0) std::memcpy(bytes.ptrw(), data, size);
    Dictionary tile = loader->load_adt_from_bytes(bytes);

    PackedByteArray wrapped;
    wrapped.resize(int64_t(2 * (size + 8)));
    int64_t at = 0;
    put_chunk(wrapped, at, "O2HM", data, size);
    put_chunk(wrapped, at, "KNCM", data, size);
    Dictionary chunk_tile = loader->load_adt_from_bytes(wrapped);

    (void)tile;
    (void)chunk_tile;
    host::clear_messages();
    return 0;
}
