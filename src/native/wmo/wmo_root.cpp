#include "wmo/wmo_root.h"

#include "common/chunks.h"
#include "wmo/wmo_axes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ironquay {

using namespace godot;

namespace {

// A name of a NUL-separated name block together with its offset in the block.
struct BlockName {
    uint32_t offset = 0;
    String name;
};

// Position of the first NUL at or after from, or the span's size when there is none.
size_t find_nul(const ByteSpan &span, size_t from) {
    while (from < span.size && read_u8(span, from) != 0) ++from;
    return from;
}

// Names in the game files are one byte a character.
String byte_string(const ByteSpan &span, size_t offset, size_t length) {
    std::string text(length, '\0');
    if (!span.copy_to(offset, &text[0], length)) return String();
    return String(text.c_str());
}

// Every position of the block yields a name, so padding NULs give empty names.
std::vector<BlockName> read_name_block(const ByteSpan &block) {
    std::vector<BlockName> names;
    size_t pos = 0;
    while (pos < block.size) {
        const size_t end = find_nul(block, pos);
        names.push_back({static_cast<uint32_t>(pos), byte_string(block, pos, end - pos)});
        pos = end + 1;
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

float channel(uint8_t byte) { return byte / 255.0f; }

// Colour stored as the bytes red, green, blue, alpha.
Color rgba_color(const ByteSpan &s, uint64_t at) {
    return Color(channel(read_u8(s, at)), channel(read_u8(s, at + 1)), channel(read_u8(s, at + 2)),
                 channel(read_u8(s, at + 3)));
}

// Colour stored as the bytes blue, green, red, alpha.
Color bgra_color(const ByteSpan &s, uint64_t at) {
    return Color(channel(read_u8(s, at + 2)), channel(read_u8(s, at + 1)), channel(read_u8(s, at)),
                 channel(read_u8(s, at + 3)));
}

Dictionary read_material(const ByteSpan &rec, const std::vector<BlockName> &names) {
    Dictionary m;
    m["flags"] = static_cast<int64_t>(read_i32(rec, 0));
    m["shader"] = static_cast<int64_t>(read_i32(rec, 4));
    m["blend_mode"] = static_cast<int64_t>(read_i32(rec, 8));
    m["emissive_color"] = bgra_color(rec, 16);
    m["diffuse_color"] = rgba_color(rec, 28);
    m["color2"] = rgba_color(rec, 40);
    m["flags2"] = static_cast<int64_t>(read_i32(rec, 44));
    m["texture0"] = texture_index(names, read_u32(rec, 12));
    m["texture1"] = texture_index(names, read_u32(rec, 24));
    m["texture2"] = texture_index(names, read_u32(rec, 36));
    return m;
}

Dictionary read_doodad_set(const ByteSpan &rec) {
    constexpr size_t kNameSize = 20;
    const ByteSpan name_field = rec.sub(0, kNameSize);
    Dictionary set;
    set["name"] = byte_string(name_field, 0, find_nul(name_field, 0));
    set["start"] = static_cast<int64_t>(read_i32(rec, 20));
    set["count"] = static_cast<int64_t>(read_i32(rec, 24));
    return set;
}

// Without a MODN chunk names is empty, so every name is empty.
Dictionary read_doodad(const ByteSpan &rec, const ByteSpan &names) {
    const uint32_t packed = read_u32(rec, 0);
    const uint32_t name_offset = packed & 0x00FFFFFFu; // the high byte holds the flags
    String name;
    if (name_offset < names.size) {
        name = byte_string(names, name_offset, find_nul(names, name_offset) - name_offset);
    }
    Dictionary d;
    d["name"] = name;
    d["flags"] = static_cast<int64_t>(packed >> 24);
    d["pos"] = wmo_vector(read_f32(rec, 4), read_f32(rec, 8), read_f32(rec, 12));
    d["rot"] = wmo_quaternion(read_f32(rec, 16), read_f32(rec, 20), read_f32(rec, 24), read_f32(rec, 28));
    d["scale"] = read_f32(rec, 32);
    d["color"] = bgra_color(rec, 36);
    return d;
}

} // namespace

Dictionary parse_wmo_root(const ByteSpan &bytes) {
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
                                                  names));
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
        doodad_sets.push_back(read_doodad_set(sets_block.sub(i * kWmoDoodadSetSize, kWmoDoodadSetSize)));
    }
    Array placements;
    const size_t doodad_count = count_records(doodads_block, 0, kWmoDoodadSize);
    for (size_t i = 0; i < doodad_count; ++i) {
        placements.push_back(
            read_doodad(doodads_block.sub(i * kWmoDoodadSize, kWmoDoodadSize), doodad_names));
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
        if (chunk.payload.size >= kWmoHeaderMinSize) count = read_u32(chunk.payload, 4);
    });
    return count;
}

} // namespace ironquay
