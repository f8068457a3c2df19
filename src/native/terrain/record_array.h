#pragma once
// Arrays of fixed-size records: one engine value per whole record of a block, in stored order.
#include "common/byte_reader.h"
#include "common/engine.h"

namespace ironquay {

// read(record) makes the value of one record, given as its own span. Bytes past the last whole record
// are ignored.
template <typename ReadRecord>
godot::Array read_record_array(const ByteSpan &block, size_t record_size, ReadRecord &&read) {
    godot::Array values;
    const size_t count = count_records(block, 0, record_size);
    values.resize(static_cast<int64_t>(count));
    for (size_t k = 0; k < count; ++k) {
        values[static_cast<int64_t>(k)] = read(block.sub(k * record_size, record_size));
    }
    return values;
}

} // namespace ironquay
