// Model and skin bytes through the M2 parse routine, animated or not, without touching the disk.
// Input: one flag byte (bit 0 animated, bit 1 a path that prefers the quietest idle), the model's length
// as a little-endian 32-bit value, the model's bytes, then the skin's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesh/mesh_arrays.h"
#include "model/m2_parse.h"

namespace {

// The parse reports at most one thing: a wrong magic (and then no model), or a skin that is not one.
bool messages_make_sense(const ironquay::M2Result &result) {
    if (result.messages.empty()) return true;
    if (result.messages.size() != 1) return false;
    const ironquay::Message &m = result.messages.front();
    if (m.channel == ironquay::Channel::error) {
        return result.model.is_empty() && m.text == "M2Loader: unexpected magic, expected MD20";
    }
    return m.channel == ironquay::Channel::warning && !result.model.is_empty() &&
           m.text.rfind("M2Loader: skin file ", 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const uint8_t flags = data[0];
    uint32_t model_size = 0;
    std::memcpy(&model_size, data + 1, 4);
    const size_t rest = size - 5;
    if (model_size > rest) model_size = uint32_t(rest);
    const ironquay::ByteSpan model(data + 5, model_size);
    const ironquay::ByteSpan skin(data + 5 + model_size, rest - model_size);
    const std::string path = (flags & 2) ? "World/GryphonRoost/Roost.m2" : "Creature/Wolf/Wolf.m2";
    const ironquay::M2Result result = ironquay::parse_m2(model, path, skin, (flags & 1) != 0);
    if (!messages_make_sense(result)) std::abort();
    // Its surfaces, over whatever the parse gave.
    if (!result.model.is_empty() && !ironquay::model_batch_surfaces(result.model).error.empty()) std::abort();
    return 0;
}
