// Model and skin bytes through the M2 parse routine, animated or not, without touching the disk.
// Input: one flag byte (bit 0 animated, bit 1 a path that prefers the quietest idle), the model's length
// as a little-endian 32-bit value, the model's bytes, then the skin's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/engine.h"
#include "host/host.hpp"
#include "model/m2_loader.h"

using namespace godot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const uint8_t flags = data[0];
    uint32_t model_size = 0;
    std::memcpy(&model_size, data + 1, 4);
    const size_t rest = size - 5;
    if (model_size > rest) model_size = uint32_t(rest);
    const ironquay::ByteSpan model(data + 5, model_size);
    const ironquay::ByteSpan skin(data + 5 + model_size, rest - model_size);
    const String path = (flags & 2) ? String("World/GryphonRoost/Roost.m2") : String("Creature/Wolf/Wolf.m2");
    Dictionary result = ironquay::parse_m2_with_skin(model, path, skin, (flags & 1) != 0);
    (void)result;
    host::clear_messages(); // the warning log would otherwise grow across runs
    return 0;
}
