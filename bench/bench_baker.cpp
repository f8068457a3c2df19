// Albedo bake of a full tile: 256 chunks, four layers each with alpha maps, textures already decoded in
// the cache. Baseline: copying the output image's bytes once. The splat maps of the same tile, which a
// terrain shader blends by instead, are measured beside the 1024-pixel bake they stand in for.
#include "common/map_geometry.h"
#include "texture/albedo_bake.h"
#include "texture/albedo_splat.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace godot;

namespace {

constexpr int kTextureSide = 256;
// Layer 0 is the base and gets no alpha map, so four layers come with three maps in each chunk.
constexpr int kLayers = 4;

// Both bounds are inclusive. The generator is passed by reference and moves on with each call, so
// successive buffers differ while the whole sequence stays repeatable.
PackedByteArray random_bytes(std::mt19937 &rng, size_t n, int lo, int hi) {
    std::uniform_int_distribution<int> dist(lo, hi);
    PackedByteArray out;
    out.resize(static_cast<int64_t>(n));
    uint8_t *p = out.ptrw();
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(dist(rng));
    return out;
}

// Input for the bake, tied together by names and indices: a layer's texture_id is a position in
// the tile's texture list, and the name at that position is also the key of its image in the
// cache.
struct Fixture {
    Dictionary tile;
    Dictionary cache;

    Fixture() {
        std::mt19937 rng(7);
        PackedStringArray textures;
        for (int i = 0; i < kLayers; ++i) {
            const String name = String("Tileset\\Layer") + itos(i) + ".blp";
            textures.push_back(name);
            cache[name] = Image::create_from_data(kTextureSide, kTextureSide, false, Image::FORMAT_RGBA8,
                                                  random_bytes(rng, kTextureSide * kTextureSide * 4, 0, 255));
        }
        Array chunks;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                Array layers;
                Array alpha_maps;
                // Three maps at their highest value add up to 3 * 84 = 252, which still leaves 3
                // of 255 for the base layer.
                for (int k = 0; k < kLayers; ++k) {
                    Dictionary layer;
                    layer["texture_id"] = int64_t(k);
                    layers.push_back(layer);
                    // Alphas of 1 to 84 keep every layer's weight, the base layer's included, above zero,
                    // so every pixel samples all four layers.
                    if (k > 0) alpha_maps.push_back(random_bytes(rng, 4096, 1, 84));
                }
                Dictionary chunk;
                chunk["index_x"] = int64_t(x);
                chunk["index_y"] = int64_t(y);
                chunk["layers"] = layers;
                chunk["alpha_maps"] = alpha_maps;
                chunks.push_back(chunk);
            }
        }
        tile["textures"] = textures;
        tile["chunks"] = chunks;
    }
};

// Built on the first call, which BM_BakeTile makes before its timed loop, then shared by both
// image sizes.
Fixture &fixture() {
    static Fixture f;
    return f;
}

// The output side is a whole number of chunks, so the sample count and the copy baseline are sized
// from it rather than from the requested size.
int64_t side_for(int32_t texture_size) { return ironquay::baked_chunk_size(texture_size) * ironquay::kChunksPerSide; }

void BM_BakeTile(benchmark::State &state) {
    Fixture &f = fixture();
    const int32_t texture_size = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        ironquay::Messages messages;
        Ref<Image> image = ironquay::bake_tile_albedo(f.tile, f.cache, "", texture_size, messages);
        benchmark::DoNotOptimize(image.ptr());
    }
    const int64_t u = side_for(texture_size);
    // The library multiplies this per-iteration figure by the iterations and divides by the time.
    // A side of 1024 gives 1024 * 1024 * 4 = 4,194,304 samples per bake.
    state.counters["layer_samples"] =
        benchmark::Counter(static_cast<double>(u * u * kLayers), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BakeTile)->Arg(1024)->Arg(256)->Unit(benchmark::kMillisecond);

// Baseline: one copy of the output bytes the bake produces.
void BM_CopyOutput(benchmark::State &state) {
    const int64_t u = side_for(static_cast<int32_t>(state.range(0)));
    // Three bytes a pixel, without alpha. Filling both vectors here keeps first-touch page faults
    // out of the timed copies.
    std::vector<uint8_t> src(static_cast<size_t>(u * u * 3), 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyOutput)->Arg(1024)->Arg(256)->Unit(benchmark::kMillisecond);

// The splat maps of the same tile: the layer indices and the 1024 x 1024 alpha image.
void BM_SplatMaps(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        ironquay::Messages messages;
        Dictionary maps = ironquay::splat_maps(f.tile, messages);
        benchmark::DoNotOptimize(maps);
    }
}
BENCHMARK(BM_SplatMaps)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
