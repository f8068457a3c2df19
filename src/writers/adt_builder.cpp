/*
 * Turns the description of a terrain tile into the bytes of an ADT file, and makes up a sample
 * tile to feed it. build_adt writes the tile's chunks in a fixed order and calls build_mcnk for
 * each map chunk, which gathers its sub-chunks in writers of their own, appends them and patches
 * their offsets into the header. The alpha helpers turn a 64 x 64 map of bytes into its packed or
 * run-length form; sample_tile_layout fills its layers with them, and its result can go straight
 * to build_adt.
 */
#include "writers/adt_builder.h"

#include "writers/byte_writer.h"
#include "writers/mh2o_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ironquay::writers {

namespace {

// The offset is patched before the chunk is appended, while w.size() still marks where its header
// will start. The array reference makes the compiler reject a tag literal that is not four
// characters long.
void sub_chunk(ByteWriter &w, const char (&tag)[5], const std::vector<uint8_t> &payload, size_t offset_field) {
    // The header offset counts from the MCNK's own 8-byte header to the sub-chunk's header, which is the
    // payload position of the sub-chunk's data.
    w.patch_u32(offset_field, uint32_t(w.size() + 8));
    w.chunk(tag, payload);
}

} // namespace

// Returns the contents without the MCNK tag and size, which build_adt adds. The header goes in as
// zeros and is filled in along the way; a part left empty in desc writes no sub-chunk and its
// offset stays 0. Without layers, alpha_tail is not written either.
std::vector<uint8_t> build_mcnk(const McnkSpec &desc) {
    ByteWriter w;
    w.zeros(kMcnkHeaderBytes);
    w.patch_u32(mcnk_field::flags, desc.flags);
    w.patch_u32(mcnk_field::index_x, desc.index_x);
    w.patch_u32(mcnk_field::index_y, desc.index_y);
    w.patch_u32(mcnk_field::layer_count, uint32_t(desc.layers.size()));
    w.bytes[mcnk_field::holes] = uint8_t(desc.holes & 0xFF);
    w.bytes[mcnk_field::holes + 1] = uint8_t(desc.holes >> 8);
    for (size_t i = 0; i < 3; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &desc.position[i], 4);
        w.patch_u32(mcnk_field::position + 4 * i, bits);
    }

    if (!desc.heights.empty()) {
        ByteWriter h;
        for (float v : desc.heights) h.f32(v);
        sub_chunk(w, "MCVT", h.bytes, mcnk_field::heights_offset);
    }
    if (!desc.normals.empty()) {
        ByteWriter n;
        for (const auto &e : desc.normals) n.raw(e.data(), 3);
        sub_chunk(w, "MCNR", n.bytes, mcnk_field::normals_offset);
    }
    if (!desc.layers.empty()) {
        ByteWriter layers;
        ByteWriter alpha;
        for (const LayerSpec &layer : desc.layers) {
            // Counts from the start of the alpha data. A base layer without a map and three maps
            // of 2048 bytes get 0, 0, 2048 and 4096. A layer may state its own offset instead,
            // which moves no data.
            const uint32_t offset = layer.alpha_offset.value_or(uint32_t(alpha.size()));
            layers.u32(layer.texture_id).u32(layer.flags).u32(offset).u32(layer.effect_id);
            alpha.append(layer.alpha);
        }
        alpha.append(desc.alpha_tail);
        sub_chunk(w, "MCLY", layers.bytes, mcnk_field::layers_offset);
        sub_chunk(w, "MCAL", alpha.bytes, mcnk_field::alpha_offset);
        // This size takes in the sub-chunk's own 8-byte header: 6144 bytes of maps give 6152.
        w.patch_u32(mcnk_field::alpha_size, uint32_t(alpha.size() + 8));
    }
    return w.bytes;
}

NameBlock name_block(const std::vector<std::string> &names) {
    NameBlock block;
    ByteWriter w;
    for (const std::string &name : names) {
        // Taken before the name is written, so it marks the name's first byte. A repeated name is
        // stored again with its own offset, which keeps positions here equal to those in names.
        block.offsets.push_back(uint32_t(w.size()));
        w.cstr(name);
    }
    block.bytes = w.bytes;
    return block;
}

std::vector<uint8_t> offset_table(const std::vector<uint32_t> &offsets) {
    ByteWriter w;
    for (uint32_t o : offsets) w.u32(o);
    return w.bytes;
}

std::vector<uint8_t> model_placement_bytes(const std::vector<ModelPlacementSpec> &placements) {
    ByteWriter w;
    for (const ModelPlacementSpec &p : placements) {
        w.i32(p.name_id).i32(p.unique_id);
        for (float v : p.pos) w.f32(v);
        for (float v : p.rot) w.f32(v);
        w.u16(p.scale).u16(p.flags);
    }
    return w.bytes;
}

std::vector<uint8_t> object_placement_bytes(const std::vector<ObjectPlacementSpec> &placements) {
    ByteWriter w;
    for (const ObjectPlacementSpec &p : placements) {
        w.i32(p.name_id).i32(p.unique_id);
        for (float v : p.pos) w.f32(v);
        for (float v : p.rot) w.f32(v);
        for (float v : p.extents) w.f32(v);
        w.u16(p.flags).u16(p.doodad_set).u16(p.name_set).u16(0);
    }
    return w.bytes;
}

std::vector<uint8_t> build_adt(const TileLayout &desc) {
    ByteWriter w;
    w.chunk("MVER", {18, 0, 0, 0});
    // All zero, so MHDR gives no chunk positions; a reader has to walk the chunks to find them.
    w.chunk("MHDR", std::vector<uint8_t>(64, 0));
    if (!desc.textures.empty()) w.chunk("MTEX", name_block(desc.textures).bytes);
    if (!desc.models.empty()) {
        const NameBlock models = name_block(desc.models);
        w.chunk("MMDX", models.bytes);
        w.chunk("MMID", offset_table(models.offsets));
    }
    if (!desc.objects.empty()) {
        const NameBlock objects = name_block(desc.objects);
        w.chunk("MWMO", objects.bytes);
        w.chunk("MWID", offset_table(objects.offsets));
    }
    if (!desc.model_placements.empty()) w.chunk("MDDF", model_placement_bytes(desc.model_placements));
    if (!desc.object_placements.empty()) w.chunk("MODF", object_placement_bytes(desc.object_placements));
    if (desc.mh2o) w.chunk("MH2O", *desc.mh2o);
    for (const McnkSpec &chunk : desc.chunks) w.chunk("MCNK", build_mcnk(chunk));
    return w.bytes;
}

std::vector<uint8_t> pack_alpha_4bit(const std::vector<uint8_t> &map) {
    std::vector<uint8_t> packed(2048, 0);
    // The first texel of a pair goes in the low half. Adding 8 before dividing by 17 rounds to
    // nearest, so 128 gives 8 and 255 gives 15. A map shorter than 4096 bytes leaves the rest 0.
    for (size_t k = 0; k < packed.size() && 2 * k + 1 < map.size(); ++k) {
        const uint8_t lo = uint8_t((map[2 * k] + 8) / 17);
        const uint8_t hi = uint8_t((map[2 * k + 1] + 8) / 17);
        packed[k] = uint8_t(lo | (hi << 4));
    }
    return packed;
}

// A control byte with the top bit set repeats the next byte; one without it copies the bytes that
// follow. The low seven bits hold the count, hence the limit of 127. The bytes 5 5 5 5 7 8 become
// 84 05 02 07 08 in hex.
std::vector<uint8_t> compress_alpha_rle(const std::vector<uint8_t> &map) {
    ByteWriter w;
    size_t i = 0;
    while (i < map.size()) {
        size_t run = 1;
        while (i + run < map.size() && run < 127 && map[i + run] == map[i]) ++run;
        if (run >= 3) {
            w.u8(uint8_t(0x80 | run)).u8(map[i]);
            i += run;
            continue;
        }
        // A copy run up to the next stretch of three equal bytes.
        size_t count = 0;
        // This cannot end with a count of 0: the run at i was shorter than 3, so the test for
        // three equal bytes fails on the first pass and i moves on.
        while (i + count < map.size() && count < 127) {
            const size_t j = i + count;
            if (j + 2 < map.size() && map[j] == map[j + 1] && map[j] == map[j + 2]) break;
            ++count;
        }
        w.u8(uint8_t(count));
        w.raw(map.data() + i, count);
        i += count;
    }
    return w.bytes;
}

std::vector<uint8_t> sample_alpha_map(uint32_t seed) {
    std::vector<uint8_t> map(4096);
    const float fx = 0.05f + 0.01f * float(seed % 7);
    const float fy = 0.04f + 0.01f * float(seed % 5);
    for (size_t r = 0; r < 64; ++r) {
        for (size_t c = 0; c < 64; ++c) {
            // v lies within 0 to 1 and lands on steps of 32, so 0.6 gives 128. A v of 1 would give
            // 256, which the min below holds at 255.
            const float v = 0.5f + 0.5f * std::sin(float(c) * fx + float(seed)) * std::cos(float(r) * fy);
            // Quantised so that compressed maps have runs, as painted terrain does.
            map[r * 64 + c] = uint8_t(std::min(255.0f, std::floor(v * 8.0f) * 32.0f));
        }
    }
    return map;
}

TileLayout sample_tile_layout() {
    TileLayout tile;
    for (int t = 0; t < 8; ++t) tile.textures.push_back("Tileset\\Sample\\Ground" + std::to_string(t) + ".blp");
    for (int m = 0; m < 20; ++m) tile.models.push_back("World\\Sample\\Doodad" + std::to_string(m) + ".m2");
    for (int o = 0; o < 5; ++o) tile.objects.push_back("World\\Sample\\Building" + std::to_string(o) + ".wmo");
    // Taking k modulo the length of the name list keeps name_id valid; starting ids at 1000 here
    // and 5000 below keeps the two kinds from sharing one.
    for (int k = 0; k < 200; ++k) {
        ModelPlacementSpec p;
        p.name_id = k % 20;
        p.unique_id = 1000 + k;
        p.pos = {float(k) * 2.5f, 10.0f, float(k) * 1.5f};
        p.rot = {0.0f, float(k % 360), 0.0f};
        p.scale = uint16_t(512 + k);
        tile.model_placements.push_back(p);
    }
    for (int k = 0; k < 50; ++k) {
        ObjectPlacementSpec p;
        p.name_id = k % 5;
        p.unique_id = 5000 + k;
        p.pos = {float(k) * 10.0f, 20.0f, float(k) * 7.0f};
        p.rot = {0.0f, float(k * 7 % 360), 0.0f};
        p.doodad_set = uint16_t(k % 3);
        tile.object_placements.push_back(p);
    }

    std::vector<ChunkLiquidSpec> liquids;
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t index = y * 16 + x;
            McnkSpec chunk;
            chunk.index_x = x;
            chunk.index_y = y;
            chunk.position = {float(y) * 33.3333f, float(x) * 33.3333f, 50.0f};
            chunk.heights.resize(145);
            chunk.normals.resize(145);
            for (size_t v = 0; v < 145; ++v) {
                chunk.heights[v] = std::sin(float(v + index) * 0.1f) * 4.0f;
                chunk.normals[v] = {int8_t(int(v % 31) - 15), int8_t(int(index % 21) - 10), 120};
            }
            const uint32_t encoding = index % 3; // 0: 4-bit, 1: 8-bit, 2: compressed
            // Marks both 8-bit forms; the layer flag 0x200 set below tells the compressed one
            // apart.
            if (encoding != 0) chunk.flags |= 0x8000;
            for (uint32_t k = 0; k < 4; ++k) {
                LayerSpec layer;
                layer.texture_id = (index + k) % 8;
                if (k > 0) {
                    const std::vector<uint8_t> map = sample_alpha_map(index * 4 + k);
                    if (encoding == 0) {
                        layer.alpha = pack_alpha_4bit(map);
                    } else if (encoding == 1) {
                        layer.alpha = map;
                    } else {
                        layer.flags = 0x200;
                        layer.alpha = compress_alpha_rle(map);
                    }
                }
                chunk.layers.push_back(layer);
            }
            tile.chunks.push_back(chunk);
            // Water goes on 64 of the 256 chunks, those in columns 0, 4, 8 and 12.
            if (index % 4 == 0) liquids.push_back({index, {full_water(10.0f + float(index))}});
        }
    }
    tile.mh2o = build_mh2o(liquids);
    return tile;
}

} // namespace ironquay::writers
