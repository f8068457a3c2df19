#include "model/m2_format.h"

namespace ironquay {

godot::PackedInt32Array read_u16_table(const Table &table) {
    godot::PackedInt32Array out;
    if (!table.usable()) return out;
    out.resize(table.count);
    int32_t *dst = out.ptrw();
    for (uint32_t i = 0; i < table.count; ++i) dst[i] = read_u16(table.bytes, table.at(i));
    return out;
}

} // namespace ironquay
