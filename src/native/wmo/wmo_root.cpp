#include "wmo/wmo_root.h"

#include "common/chunks.h"
#include "common/colour_table.h"
#include "common/engine_text.h"
#include "wmo/wmo_axes.h"
#include "wmo/wmo_keys.h"

#include <algorithm>
#include <vector>

namespace ironquay {

using namespace godot;

namespace {

// Field offsets of the root's records.
namespace material {
constexpr uint64_t kFlags = 0;
constexpr uint64_t kShader = 4;
constexpr uint64_t kBlendMode = 8;
constexpr uint64_t kTexture0 = 12; // name offsets in the MOTX block
constexpr uint64_t kEmissiveColor = 16;
constexpr uint64_t kTexture1 = 24;
constexpr uint64_t kDiffuseColor = 28;
constexpr uint64_t kTexture2 = 36;
constexpr uint64_t kColor2 = 40;
constexpr uint64_t kFlags2 = 44;
} // namespace material

namespace doodad_set {
constexpr uint64_t kName = 0;
constexpr size_t kNameSize = 20;
constexpr uint64_t kStart = 20;
constexpr uint64_t kCount = 24;
} // namespace doodad_set

namespace doodad {
constexpr uint64_t kNameAndFlags = 0; // name offset in the MODN block in the low 24 bits, flags above
constexpr uint64_t kPosition = 4;
constexpr uint64_t kRotation = 16;
constexpr uint64_t kScale = 32;
constexpr uint64_t kColor = 36;
} // namespace doodad

constexpr uint64_t kHeaderGroupCount = 4; // in MOHD

// A name of a NUL-separated name block together with its offset in the block.
struct BlockName {
    uint32_t offset = 0;
    String name;
};

// Every position of the block yields a name, so padding NULs give empty names.
std::vector<BlockName> read_name_block(const ByteSpan &block) {
    std::vector<BlockName> names;
    size_t pos = 0;
    while (pos < block.size) {
        const size_t length = name_length(block, pos);
        names.push_back({static_cast<uint32_t>(pos), read_name(block, pos, length)});
        pos += length + 1;
    }
    return names;
}

// Position in the name list of the name starting at offset, -1 when none does. Offsets grow strictly
// along the list, so the first match is the only one.
int64_t texture_index(const std::vector<BlockName> &names, uint32_t offset) {
    const auto it = std::lower_bound(names.begin(), names.end(), offset,
                                     [](const BlockName &n, uint32_t value) { return n.offset < value; });
    if (it == names.end() || it->offset != offset) return -1;
    return static_cast<int64_t>(it - names.begin());
}

// Colour stored as the bytes red, green, blue, alpha.
Color rgba_color(const ByteSpan &s, uint64_t at) {
    return Color(unit_channel(read_u8(s, at)), unit_channel(read_u8(s, at + 1)), unit_channel(read_u8(s, at + 2)),
                 unit_channel(read_u8(s, at + 3)));
}

// Colour stored as the bytes blue, green, red, alpha.
Color bgra_color(const ByteSpan &s, uint64_t at) {
    return Color(unit_channel(read_u8(s, at + 2)), unit_channel(read_u8(s, at + 1)), unit_channel(read_u8(s, at)),
                 unit_channel(read_u8(s, at + 3)));
}

Dictionary read_material(const ByteSpan &rec, const std::vector<BlockName> &names, const WmoKeys &keys) {
    Dictionary m;
    m[keys.flags] = static_cast<int64_t>(read_i32(rec, material::kFlags));
    m[keys.shader] = static_cast<int64_t>(read_i32(rec, material::kShader));
    m[keys.blend_mode] = static_cast<int64_t>(read_i32(rec, material::kBlendMode));
    m[keys.emissive_color] = bgra_color(rec, material::kEmissiveColor);
    m[keys.diffuse_color] = rgba_color(rec, material::kDiffuseColor);
    m[keys.color2] = rgba_color(rec, material::kColor2);
    m[keys.flags2] = static_cast<int64_t>(read_i32(rec, material::kFlags2));
    m[keys.texture0] = texture_index(names, read_u32(rec, material::kTexture0));
    m[keys.texture1] = texture_index(names, read_u32(rec, material::kTexture1));
    m[keys.texture2] = texture_index(names, read_u32(rec, material::kTexture2));
    return m;
}

Dictionary read_doodad_set(const ByteSpan &rec, const WmoKeys &keys) {
    Dictionary set;
    set[keys.name] = read_name(rec, doodad_set::kName, doodad_set::kNameSize);
    set[keys.start] = static_cast<int64_t>(read_i32(rec, doodad_set::kStart));
    set[keys.count] = static_cast<int64_t>(read_i32(rec, doodad_set::kCount));
    return set;
}

// Without a MODN chunk names is empty, so every name is empty.
Dictionary read_doodad(const ByteSpan &rec, const ByteSpan &names, const WmoKeys &keys) {
    const uint32_t packed = read_u32(rec, doodad::kNameAndFlags);
    const uint64_t pos = doodad::kPosition, rot = doodad::kRotation;
    Dictionary d;
    d[keys.name] = read_name(names, packed & 0x00FFFFFFu);
    d[keys.flags] = static_cast<int64_t>(packed >> 24);
    d[keys.pos] = wmo_vector(read_f32(rec, pos), read_f32(rec, pos + 4), read_f32(rec, pos + 8));
    d[keys.rot] = wmo_quaternion(read_f32(rec, rot), read_f32(rec, rot + 4), read_f32(rec, rot + 8),
                                 read_f32(rec, rot + 12));
    d[keys.scale] = read_f32(rec, doodad::kScale);
    d[keys.color] = bgra_color(rec, doodad::kColor);
    return d;
}

} // namespace

Dictionary parse_wmo_root(const ByteSpan &bytes, const WmoKeys &keys) {
    if (bytes.empty()) return Dictionary();

    PackedStringArray textures;
    Array materials;
    // Materials resolve against the latest MOTX seen so far; before any, the list is empty and every
    // index is -1.
    std::vector<BlockName> names;
    ByteSpan sets_block, doodad_names, doodads_block;

    walk_chunks(bytes, [&](const Chunk &chunk) {
        switch (chunk.tag) {
        case chunk_tag("MOTX"):
            names = read_name_block(chunk.payload);
            for (const BlockName &n : names) textures.push_back(n.name);
            break;
        case chunk_tag("MOMT"): {
            const size_t count = count_records(chunk.payload, 0, kWmoMaterialSize);
            for (size_t i = 0; i < count; ++i) {
                materials.push_back(read_material(chunk.payload.sub(i * kWmoMaterialSize, kWmoMaterialSize),
                                                  names, keys));
            }
            break;
        }
        case chunk_tag("MODS"):
            sets_block = chunk.payload;
            break;
        case chunk_tag("MODN"):
            doodad_names = chunk.payload;
            break;
        case chunk_tag("MODD"):
            doodads_block = chunk.payload;
            break;
        default:
            break;
        }
    });

    Array doodad_sets;
    const size_t set_count = count_records(sets_block, 0, kWmoDoodadSetSize);
    for (size_t i = 0; i < set_count; ++i) {
        doodad_sets.push_back(read_doodad_set(sets_block.sub(i * kWmoDoodadSetSize, kWmoDoodadSetSize), keys));
    }
    Array placements;
    const size_t doodad_count = count_records(doodads_block, 0, kWmoDoodadSize);
    for (size_t i = 0; i < doodad_count; ++i) {
        placements.push_back(
            read_doodad(doodads_block.sub(i * kWmoDoodadSize, kWmoDoodadSize), doodad_names, keys));
    }

    Dictionary root;
    root["textures"] = textures;
    root["materials"] = materials;
    root["doodad_sets"] = doodad_sets;
    root["doodad_placements"] = placements;
    return root;
}

uint32_t wmo_group_count(const ByteSpan &bytes) {
    bool seen = false;
    uint32_t count = 0;
    walk_chunks(bytes, [&](const Chunk &chunk) {
        if (seen || chunk.tag != chunk_tag("MOHD")) return;
        seen = true;
        if (chunk.payload.size >= kWmoHeaderMinSize) count = read_u32(chunk.payload, kHeaderGroupCount);
    });
    return count;
}

} // namespace ironquay
