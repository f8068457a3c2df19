#include "terrain/alpha_maps.h"

#include <algorithm>
#include <vector>

namespace ironquay {

namespace {

constexpr size_t kMaxRunWrite = 128; // a run's count has 7 bits

// A new array of exactly 4096 bytes, written by the caller through one ptrw().
godot::PackedByteArray new_alpha_map() {
    godot::PackedByteArray map;
    map.resize(static_cast<int64_t>(kAlphaMapBytes));
    return map;
}

godot::PackedByteArray copy_alpha_8bit(const ByteSpan &data) {
    if (data.size < kAlphaMapBytes) return godot::PackedByteArray();
    godot::PackedByteArray map = new_alpha_map();
    data.copy_to(0, map.ptrw(), kAlphaMapBytes);
    return map;
}

} // namespace

godot::PackedByteArray decode_alpha_rle(const ByteSpan &data) {
    godot::PackedByteArray map = new_alpha_map();
    uint8_t *out = map.ptrw();
    const size_t m = data.size;
    size_t i = 0;
    size_t w = 0;
    while (i < m && w < kAlphaMapBytes) {
        const uint8_t control = read_u8(data, i++);
        const size_t count = control & 0x7F;
        if (count == 0) continue;
        const size_t take = std::min(count, kAlphaMapBytes - w);
        // Runs are short; where room allows, a fixed 128-byte write (which later runs overwrite) beats a
        // variable-length call.
        const bool room = w + kMaxRunWrite <= kAlphaMapBytes;
        if (control & 0x80) {
            if (i >= m) return godot::PackedByteArray();
            const uint8_t value = read_u8(data, i++);
            if (room) {
                std::memset(out + w, value, kMaxRunWrite);
            } else {
                std::memset(out + w, value, take);
            }
        } else {
            if (count > m - i) return godot::PackedByteArray();
            if (!room || !data.copy_to(i, out + w, kMaxRunWrite)) data.copy_to(i, out + w, take);
            i += count; // the whole run is consumed even where the map took fewer bytes
        }
        w += take;
    }
    if (w != kAlphaMapBytes) return godot::PackedByteArray();
    return map;
}

godot::PackedByteArray expand_alpha_4bit(const ByteSpan &data, bool edge_fix) {
    const ByteSpan packed = data.sub(0, kAlpha4BitBytes);
    if (packed.empty()) return godot::PackedByteArray();
    godot::PackedByteArray map = new_alpha_map();
    uint8_t *out = map.ptrw();
    // Indexed straight from the span checked above, which lets the compiler vectorise the loop.
    const uint8_t *in = packed.data;
    for (size_t k = 0; k < kAlpha4BitBytes; ++k) {
        out[2 * k] = static_cast<uint8_t>((in[k] & 0x0F) * 17);
        out[2 * k + 1] = static_cast<uint8_t>((in[k] >> 4) * 17);
    }
    if (edge_fix) {
        for (size_t row = 0; row < kAlphaMapSide; ++row) {
            out[row * kAlphaMapSide + 63] = out[row * kAlphaMapSide + 62];
        }
        std::memcpy(out + 63 * kAlphaMapSide, out + 62 * kAlphaMapSide, kAlphaMapSide);
    }
    return map;
}

godot::Array read_alpha_maps(const ByteSpan &alpha, const ByteSpan &layer_records, uint32_t chunk_flags) {
    godot::Array maps;
    const size_t n = layer_records.size / kLayerRecordSize;
    if (n < 2) return maps;
    const uint64_t length = alpha.size;
    auto layer_field_of = [&](size_t k, uint64_t field) {
        return read_u32(layer_records, k * kLayerRecordSize + field);
    };
    auto layer_flags = [&](size_t k) { return layer_field_of(k, layer_field::flags); };
    auto layer_offset = [&](size_t k) { return layer_field_of(k, layer_field::alpha_offset); };

    bool big = length >= static_cast<uint64_t>(n - 1) * kAlphaMapBytes;
    for (size_t k = 1; k < n && !big; ++k) big = (layer_flags(k) & kLayerFlagCompressedAlpha) != 0;
    const bool edge_fix = (chunk_flags & kChunkFlagNoAlphaEdgeFix) == 0;

    // A layer's data ends where the first later layer with a greater offset begins. Walking backwards
    // with a stack of candidate offsets finds every such end in linear time, so a chunk declaring
    // thousands of layers cannot stall the walk.
    maps.resize(static_cast<int64_t>(n - 1));
    std::vector<uint32_t> later;
    later.reserve(n - 1);
    for (size_t k = n - 1; k >= 1; --k) {
        const uint32_t o = layer_offset(k);
        while (!later.empty() && later.back() <= o) later.pop_back();
        const uint64_t e = later.empty() ? length : std::min<uint64_t>(later.back(), length);
        later.push_back(o);

        godot::PackedByteArray map;
        if (o < length && e > o) {
            const ByteSpan data = alpha.sub(o, e - o);
            if (layer_flags(k) & kLayerFlagCompressedAlpha) {
                map = decode_alpha_rle(data);
            } else if (big) {
                map = copy_alpha_8bit(data);
            } else {
                map = expand_alpha_4bit(data, edge_fix);
            }
        }
        maps[static_cast<int64_t>(k - 1)] = map;
    }
    return maps;
}

} // namespace ironquay
