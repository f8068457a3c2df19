#pragma once
// Alpha maps of terrain layers: the three stored encodings (4-bit, 8-bit, run-length compressed 8-bit)
// and the per-chunk choice between them.
#include "common/byte_reader.h"
#include "common/engine.h"
#include "common/map_geometry.h"

#include <cstdint>

namespace ironquay {

// A map chunk's texture layer record (MCLY), as offsets into the record.
constexpr size_t kLayerRecordSize = 16;
namespace layer_field {
constexpr uint64_t texture_id = 0;
constexpr uint64_t flags = 4;
constexpr uint64_t alpha_offset = 8; // where the layer's alpha map starts in the chunk's MCAL data
constexpr uint64_t effect_id = 12;
} // namespace layer_field
constexpr uint32_t kLayerFlagCompressedAlpha = 0x200;
// Set in a map chunk's flags when its 4-bit maps already carry their own last row and column.
constexpr uint32_t kChunkFlagNoAlphaEdgeFix = 0x8000;

// Decodes a run-length stream into a 4096-byte map; empty unless exactly 4096 bytes come out.
godot::PackedByteArray decode_alpha_rle(const ByteSpan &data);

// Expands 2048 bytes of nibbles (low nibble first) into a 4096-byte map; empty for fewer than 2048 bytes.
// The edge fix copies column 62 into 63 and then row 62 into 63.
godot::PackedByteArray expand_alpha_4bit(const ByteSpan &data, bool edge_fix);

// The alpha map of every layer above the base layer, in layer order. `alpha` is the MCAL data,
// `layer_records` the chunk's whole 16-byte layer records (at least two), `chunk_flags` the header flags.
godot::Array read_alpha_maps(const ByteSpan &alpha, const ByteSpan &layer_records, uint32_t chunk_flags);

} // namespace ironquay
