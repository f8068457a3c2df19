// Writes small well-formed inputs for every fuzz target, and the longest input each target should try.
// Small seeds keep each run to thousands of inputs a second, so a short run still mutates every reader:
// a tile of a few map chunks rather than a whole one, 16 x 16 textures, a model of a handful of vertices.
//
//   make_fuzz_seeds DIR    writes DIR/<target>/<seed> files and DIR/<target>.max_len
#include "writers/adt_builder.h"
#include "writers/blp_writer.h"
#include "writers/byte_writer.h"
#include "writers/m2_builder.h"
#include "writers/mh2o_builder.h"
#include "writers/wdt_builder.h"
#include "writers/wmo_builder.h"

#include <array>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace ironquay::writers;
namespace fs = std::filesystem;

struct Seed {
    std::string name;
    Bytes bytes;
};

struct Target {
    std::string name;
    size_t max_len; // the fuzzer's -max_len: room for every seed and some growth
    std::vector<Seed> seeds;
};

// ---- terrain

// A map chunk at (x, y) with heights, normals, a base layer and alpha_layers more, their alpha maps stored
// the given way.
enum class AlphaStore { kFourBit, kEightBit, kCompressed };

McnkSpec map_chunk(uint32_t x, uint32_t y, AlphaStore store, uint32_t alpha_layers) {
    McnkSpec chunk;
    chunk.index_x = x;
    chunk.index_y = y;
    chunk.position = {float(y) * 33.3333f, float(x) * 33.3333f, 20.0f};
    if (store != AlphaStore::kFourBit) chunk.flags |= 0x8000; // alpha maps need no edge fix
    chunk.holes = x == 1 ? 0x0201 : 0; // two holes in the second column
    for (size_t v = 0; v < 145; ++v) {
        chunk.heights.push_back(float(v % 17) * 0.25f);
        chunk.normals.push_back({int8_t(int(v % 9) - 4), 0, 127});
    }
    LayerSpec base;
    base.texture_id = x % 3;
    chunk.layers.push_back(base);
    for (uint32_t k = 1; k <= alpha_layers; ++k) {
        const std::vector<uint8_t> map = sample_alpha_map(x * 16 + y + k);
        LayerSpec layer;
        layer.texture_id = (x + k) % 3;
        if (store == AlphaStore::kFourBit) {
            layer.alpha = pack_alpha_4bit(map);
        } else if (store == AlphaStore::kEightBit) {
            layer.alpha = map;
        } else {
            layer.flags = 0x200;
            layer.alpha = compress_alpha_rle(map);
        }
        chunk.layers.push_back(layer);
    }
    return chunk;
}

// Water in two chunks: one full surface, one partial with an existence mask and no heights.
Bytes liquids() {
    LiquidInstanceSpec pool;
    pool.liquid_id = 2;
    pool.vertex_format = 2;
    pool.min_height = pool.max_height = 4.0f;
    pool.x_offset = 2;
    pool.y_offset = 1;
    pool.width = 3;
    pool.height = 2;
    pool.mask = {0x2F};
    return build_mh2o({{0, {full_water(5.0f)}}, {17, {pool}}});
}

Target terrain() {
    TileLayout tile;
    tile.textures = {"Tileset\\Seed\\Grass.blp", "Tileset\\Seed\\Rock.blp", "Tileset\\Seed\\Sand.blp"};
    tile.models = {"World\\Seed\\Tree.m2"};
    tile.objects = {"World\\Seed\\Tower.wmo"};
    ModelPlacementSpec tree;
    tree.unique_id = 7;
    tree.pos = {100.0f, 12.0f, 200.0f};
    tree.rot = {0.0f, 45.0f, 0.0f};
    ObjectPlacementSpec tower;
    tower.unique_id = 9;
    tower.pos = {150.0f, 20.0f, 150.0f};
    tower.extents = {140.0f, 10.0f, 140.0f, 160.0f, 40.0f, 160.0f};
    tower.doodad_set = 1;
    tile.model_placements = {tree, tree};
    tile.model_placements[1].unique_id = 8;
    tile.model_placements[1].scale = 2048;
    tile.object_placements = {tower};
    // An 8-bit alpha map is 4 KiB, so that chunk has one; the last chunk is bare ground.
    tile.chunks = {map_chunk(0, 0, AlphaStore::kFourBit, 2), map_chunk(1, 0, AlphaStore::kEightBit, 1),
                   map_chunk(0, 1, AlphaStore::kCompressed, 2), map_chunk(1, 1, AlphaStore::kCompressed, 0)};
    tile.mh2o = liquids();
    // The target also reads its input as one map chunk and as one liquid table, so those come alone too.
    return {"fuzz_adt", 24 * 1024,
            {{"tile.adt", build_adt(tile)},
             {"map_chunk", build_mcnk(map_chunk(1, 0, AlphaStore::kCompressed, 3))},
             {"liquids", liquids()}}};
}

Target map_definition() {
    WdtSpec tiled;
    tiled.tiles = std::vector<WdtTile>{{31, 31, 1}, {32, 31, 1}, {31, 32, 3}};
    WdtSpec global;
    global.header_flags = 0x1;
    global.tiles = std::nullopt;
    global.global_wmo_name = "World\\Seed\\Tower.wmo";
    WdtPlacement placement;
    placement.unique_id = 3;
    placement.position[1] = 10.0f;
    placement.rotation[1] = 90.0f;
    global.global_wmo_placement = placement;
    // The tile table is 32 KiB whatever the map holds.
    return {"fuzz_wdt", 34 * 1024, {{"tiled.wdt", build_wdt(tiled)}, {"global_object.wdt", build_wdt(global)}}};
}

// ---- textures: 16 x 16 in every encoding

constexpr uint32_t kSide = 16;

std::vector<uint8_t> pattern_rgba() {
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x)
            rgba.insert(rgba.end(), {uint8_t(x * 16), uint8_t(y * 16), uint8_t((x ^ y) * 16), uint8_t(x * 17)});
    return rgba;
}

Bytes dxt_blocks(BlpDxt kind) {
    std::vector<uint8_t> blocks;
    for (uint32_t b = 0; b < (kSide / 4) * (kSide / 4); ++b) {
        std::array<uint8_t, 16> indices{};
        for (uint8_t p = 0; p < 16; ++p) indices[p] = uint8_t((p + b) % 8);
        if (kind == BlpDxt::kDxt3) {
            std::array<uint8_t, 16> alphas{};
            for (uint8_t p = 0; p < 16; ++p) alphas[p] = uint8_t(p);
            append_block(blocks, dxt3_alpha_block(alphas));
        } else if (kind == BlpDxt::kDxt5) {
            append_block(blocks, dxt5_alpha_block(uint8_t(255 - b), uint8_t(b * 8), indices));
        }
        // Endpoints in both orders: a first endpoint not above the second selects DXT1's three-colour mode.
        const uint16_t warm = rgb565(220, 120, uint8_t(b * 10)), cool = rgb565(20, 80, 200);
        append_block(blocks, b % 2 ? dxt_colour_block(warm, cool, indices) : dxt_colour_block(cool, warm, indices));
    }
    return blocks;
}

Target textures() {
    std::vector<uint8_t> palette, indices, alpha;
    for (uint32_t i = 0; i < 256; ++i)
        palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 255});
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
        indices.push_back(uint8_t(i * 7));
        alpha.push_back(uint8_t(i));
    }
    std::vector<Seed> seeds = {
        {"uncompressed.blp", make_blp_uncompressed(kSide, kSide, pattern_rgba())},
        {"dxt1.blp", make_blp_dxt1(kSide, kSide, dxt_blocks(BlpDxt::kDxt1))},
        {"dxt1_alpha1.blp", make_blp_dxt1(kSide, kSide, dxt_blocks(BlpDxt::kDxt1), 1)},
        {"dxt3.blp", make_blp_dxt3(kSide, kSide, dxt_blocks(BlpDxt::kDxt3))},
        {"dxt5.blp", make_blp_dxt5(kSide, kSide, dxt_blocks(BlpDxt::kDxt5))},
    };
    // Whole mip chains, 16 x 16 down to 1 x 1, for the block copy's levels: each level's blocks are the top
    // level's first ones.
    for (const BlpDxt kind : {BlpDxt::kDxt1, BlpDxt::kDxt5}) {
        const Bytes top = dxt_blocks(kind);
        const size_t block = kind == BlpDxt::kDxt1 ? 8 : 16;
        BlpFile header;
        header.compression = static_cast<uint8_t>(BlpCompression::kDxt);
        header.alpha_encoding = static_cast<uint8_t>(kind);
        header.width = header.height = kSide;
        header.with_palette = false;
        std::vector<Bytes> levels;
        for (uint32_t side = kSide; side >= 1; side /= 2) {
            const size_t blocks = size_t((side + 3) / 4) * ((side + 3) / 4);
            levels.emplace_back(top.begin(), top.begin() + long(blocks * block));
        }
        seeds.push_back({kind == BlpDxt::kDxt1 ? "dxt1_levels.blp" : "dxt5_levels.blp",
                         make_blp_with_levels(header, levels)});
    }
    for (uint8_t depth : {0, 1, 4, 8}) {
        seeds.push_back({"palettised_alpha" + std::to_string(depth) + ".blp",
                         make_blp_palettised(kSide, kSide, palette, indices, depth, pack_blp_alpha(depth, alpha))});
    }
    // The largest is a palettised texture: a 1 KiB palette, the indices and an 8-bit alpha plane.
    return {"fuzz_blp", 4 * 1024, seeds};
}

// ---- model: the target's input is a flags byte, the model's size (LE32), the model, then its skin

Target model() {
    M2File m;
    m.sequences = {{0, 0, 1000, 0}, {0, 1, 800, 0}, {4, 0, 600, 0}};
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto &c : corners) {
        M2VertexSpec v;
        v.position = {c[0], c[1], c[0] * c[1]};
        v.weights = {200, 55, 0, 0};
        v.bones = {0, 1, 0, 0};
        v.uv = {c[0], c[1]};
        v.uv2 = v.uv;
        m.vertices.push_back(v);
    }
    M2BoneSpec root, tip;
    root.id = 0;
    root.rotation.z_rotation(0, 0, 0).z_rotation(0, 500, 30).z_rotation(1, 0, -10);
    root.scale.vec3(2, 0, 1, 1, 1).vec3(2, 300, 1.5f, 1.5f, 1.5f);
    tip.id = 1;
    tip.parent = 0;
    tip.flags = 0x08; // billboarded
    tip.pivot = {0.5f, 0.5f, 1.0f};
    tip.translation.vec3(0, 0, 0, 0, 0).vec3(0, 1000, 0, 0, 0.5f);
    m.bones = {root, tip};
    m.bone_lookup = {0, 1};
    m.textures = {{0, 0, "Creature\\Seed\\Skin.blp", true}, {11, 0, "", false}};
    m.materials = {{0, 0}, {0x4, 2}};
    m.texture_lookup = {0, 1};
    m.texture_coord_lookup = {0};
    m.texture_weight_lookup = {0};
    m.texture_transform_lookup = {0};
    M2ColorSpec tint;
    tint.color.vec3(0, 0, 1.0f, 0.5f, 0.25f);
    tint.alpha.short_value(0, 0, 20000);
    m.colors = {tint};
    M2Track weight;
    weight.short_value(0, 0, 32767);
    m.texture_weights = {weight};
    M2TextureTransformSpec scroll;
    scroll.translation.vec3(0, 0, 0, 0, 0).vec3(0, 1000, 1, 0, 0);
    m.texture_transforms = {scroll};

    SkinFile skin = SkinFile::single_batch(4, {0, 1, 2, 2, 1, 3});
    skin.submeshes[0].bone_count = 2;
    skin.batches[0].color_index = 0;
    M2BatchSpec second = skin.batches[0];
    second.material_id = 1;
    second.texture_combo_index = 1;
    skin.batches.push_back(second);

    const Bytes model_bytes = m.build(), skin_bytes = skin.build();
    std::vector<Seed> seeds;
    // Bit 0: animated; bit 1: a model path that prefers the quietest idle.
    for (uint8_t flags = 0; flags < 4; ++flags) {
        ByteWriter input;
        input.u8(flags).u32(uint32_t(model_bytes.size())).append(model_bytes).append(skin_bytes);
        seeds.push_back({"model_and_skin_" + std::to_string(flags), input.bytes});
    }
    return {"fuzz_m2", 4 * 1024, seeds};
}

// ---- world object: a root and a group

Target object_root() {
    WmoRootBuilder root;
    const uint32_t wall = root.texture("World\\Seed\\Wall.blp");
    const uint32_t glass = root.texture("World\\Seed\\Glass.blp");
    WmoMaterialSpec stone, window;
    stone.texture0 = wall;
    stone.diffuse_rgba = {200, 190, 180, 255};
    window.texture0 = glass;
    window.texture1 = wall;
    window.blend_mode = 1;
    window.flags = 0x1;
    window.emissive_bgra = {40, 60, 80, 255};
    root.material(stone);
    root.material(window);
    WmoDoodadSpec lamp;
    lamp.pos = {1.0f, 2.0f, 3.0f};
    lamp.rot = {0.0f, 0.0f, 0.7071f, 0.7071f};
    lamp.color_bgra = {10, 20, 30, 255};
    WmoDoodadSpec barrel = lamp;
    barrel.pos = {4.0f, 0.0f, 0.0f};
    barrel.scale = 1.5f;
    root.doodad_set("Set_$DefaultGlobal", 0, 1).doodad_set("Set_Extra", 1, 1);
    root.doodad("World\\Seed\\Lamp.m2", lamp).doodad("World\\Seed\\Barrel.m2", barrel);
    root.group_count(2);
    return {"fuzz_wmo_root", 1024, {{"root.wmo", root.build()}}};
}

Target object_group() {
    WmoGroupBuilder group;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            group.vertex(float(x), float(y), float(x * y) * 0.1f).normal(0, 0, 1).uv(float(x) / 2, float(y) / 2);
            group.color_bgra(uint8_t(x * 80), uint8_t(y * 80), 128, 255);
        }
    }
    for (uint16_t y = 0; y < 2; ++y) {
        for (uint16_t x = 0; x < 2; ++x) {
            const uint16_t a = uint16_t(y * 3 + x);
            group.triangle(a, uint16_t(a + 1), uint16_t(a + 4)).triangle(a, uint16_t(a + 4), uint16_t(a + 3));
        }
    }
    group.batch({0, 12, 0, 5, 0, 0}).batch({12, 12, 3, 8, 0, 1});
    WmoLiquidSpec water;
    water.xverts = water.yverts = 3;
    water.xtiles = water.ytiles = 2;
    water.corner = {0.0f, 0.0f, 0.5f};
    water.heights.assign(9, 0.5f);
    water.tiles = {0x00, 0x08, 0x0F, 0x01};
    group.liquid(water);
    return {"fuzz_wmo_group", 1024, {{"group.wmo", group.build()}}};
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds DIR\n";
        return 2;
    }
    const fs::path dir = fs::u8path(argv[1]);
    const std::vector<Target> targets = {terrain(), map_definition(), textures(),
                                         model(),   object_root(),    object_group()};
    int status = 0;
    auto write = [](const fs::path &path, const Bytes &bytes) {
        if (write_bytes(path.string(), bytes)) return true;
        std::cerr << "make_fuzz_seeds: cannot write " << path.string() << "\n";
        return false;
    };
    for (const Target &target : targets) {
        std::error_code ignored;
        fs::create_directories(dir / target.name, ignored);
        for (const Seed &seed : target.seeds) {
            // The fuzzer would cut a longer seed short: keep the seeds and the limit in step here.
            if (seed.bytes.size() > target.max_len) {
                std::cerr << "make_fuzz_seeds: " << target.name << "/" << seed.name << " is " << seed.bytes.size()
                          << " bytes, over the target's " << target.max_len << "\n";
                status = 1;
            }
            if (!write(dir / target.name / seed.name, seed.bytes)) return 1;
        }
        const std::string max_len = std::to_string(target.max_len) + "\n";
        if (!write(dir / (target.name + ".max_len"), Bytes(max_len.begin(), max_len.end()))) return 1;
        std::cout << target.name << ": " << target.seeds.size() << " seeds, max_len " << target.max_len << "\n";
    }
    return status;
}
