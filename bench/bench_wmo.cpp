// Whole-object loading against the plain read of the same files: a synthetic object of 40 groups (5,000
// vertices and 8,000 triangles each) and 300 doodad placements in a RAM-backed folder.
#include "common/read_whole_file.h"
#include "host/host.hpp"
#include "bench_values.h"
#include "writers/wmo_builder.h"
#include "wmo/wmo_loader.h"
#include "wmo/wmo_object.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace godot;
using namespace ironquay::writers;

namespace {

constexpr int kGroups = 40;
constexpr int kVertices = 5000;
constexpr int kTriangles = 8000;
constexpr int kDoodads = 300;

// Group i sits at files[i + 1] but at group_bytes[i], because only files starts with the root.
struct Object {
    std::string dir;
    std::string root_path;
    std::vector<String> files; // root first, then every group
    PackedByteArray root_bytes;
    Array group_bytes;
};

Bytes make_root() {
    WmoRootBuilder root;
    for (int i = 0; i < 16; ++i) {
        WmoMaterialSpec m;
        m.texture0 = root.texture("world/wmo/bench/texture_" + std::to_string(i) + ".blp");
        root.material(m);
    }
    root.doodad_set("Set_$DefaultGlobal", 0, kDoodads);
    // The 300 placements share 50 model names, six each. The blue byte wraps at 256, so placement
    // 299 gets 43.
    for (int i = 0; i < kDoodads; ++i) {
        WmoDoodadSpec d;
        d.pos = {float(i), float(i * 2), float(i % 7)};
        d.color_bgra = {uint8_t(i), 40, 80, 255};
        root.doodad("world/generic/bench/doodad_" + std::to_string(i % 50) + ".m2", d);
    }
    root.group_count(kGroups);
    return root.build();
}

Bytes make_group(int seed) {
    WmoGroupBuilder g;
    for (int i = 0; i < kVertices; ++i) {
        const float f = float(i + seed);
        // The seed shifts each group's positions, so no two groups hold the same bytes. It shifts
        // u as well: vertex 4999 of group 39 gets 5038 / 5000, slightly above 1.
        g.vertex(f, f * 0.5f, -f).normal(0, 0, 1).uv(f / kVertices, 1 - f / kVertices);
        g.color_bgra(uint8_t(i), uint8_t(i >> 8), uint8_t(seed), 255);
    }
    // The modulo keeps indices inside the vertex range: triangle 4999 is (4999, 0, 1), and
    // triangles from 5000 on repeat those from 0.
    for (int t = 0; t < kTriangles; ++t) g.triangle(t % kVertices, (t + 1) % kVertices, (t + 2) % kVertices);
    for (int b = 0; b < 8; ++b) {
        WmoBatchSpec batch;
        // Multiplying before dividing keeps this exact: 24,000 indices split into eight runs of
        // 3,000, so batch 7 starts at 21,000 and ends at the last index.
        batch.index_start = b * kTriangles * 3 / 8;
        batch.index_count = kTriangles * 3 / 8;
        // Inclusive, hence the minus one.
        batch.last_vertex = kVertices - 1;
        batch.material_id = uint8_t(b);
        g.batch(batch);
    }
    return g.build();
}

// The process id keeps simultaneous runs out of each other's folder. Where /dev/shm is no
// directory, the system's temporary folder is used, and file reads may then reach a disk.
std::string ram_folder() {
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return (base / ("iq_bench_wmo_" + std::to_string(::getpid()))).string();
}

// Builds the fixture on the first call and returns the same one afterwards. Benchmarks call it
// before their timing loop, so that generating and writing the files is not measured.
Object &object() {
    static Object *obj = [] {
        auto *o = new Object;
        o->dir = ram_folder();
        std::filesystem::create_directories(o->dir);
        std::vector<Bytes> groups;
        for (int i = 0; i < kGroups; ++i) groups.push_back(make_group(i));
        const Bytes root = make_root();
        o->root_path = write_wmo_object(o->dir, "bench", root, groups);
        // The root has to go in first, since BM_LoadWmo takes files.front() as the path to load.
        o->files.push_back(String::utf8(o->root_path.c_str()));
        for (int i = 0; i < kGroups; ++i) {
            const std::string group_path = ironquay::wmo_group_path(o->root_path, static_cast<uint32_t>(i));
            o->files.push_back(String::utf8(group_path.c_str()));
            o->group_bytes.push_back(packed(groups[i]));
        }
        o->root_bytes = packed(root);
        // The handler cannot capture o, as atexit takes a plain function pointer, so it calls
        // object() again at exit, when the static is already set. The Object is never deleted,
        // which keeps dir valid until then.
        std::atexit([] { std::filesystem::remove_all(object().dir); });
        return o;
    }();
    return *obj;
}

Ref<WMOLoader> make_loader() {
    Ref<WMOLoader> loader;
    loader.instantiate();
    return loader;
}

// Baseline: every file of the object read whole, as load_wmo reads them.
void BM_ReadFilesWhole(benchmark::State &state) {
    Object &o = object();
    for (auto _ : state) {
        for (const String &path : o.files) {
            PackedByteArray bytes = ironquay::read_whole_file(path);
            benchmark::DoNotOptimize(bytes);
        }
    }
}

void BM_LoadWmo(benchmark::State &state) {
    Object &o = object();
    Ref<WMOLoader> loader = make_loader();
    const String root = o.files.front();
    for (auto _ : state) {
        Dictionary wmo = loader->load_wmo(root);
        benchmark::DoNotOptimize(wmo);
        // This runs inside the timed loop, so its small cost is counted; leaving it out would let
        // the messages pile up over the iterations.
        host::clear_messages(); // one summary line per load
    }
}

// Takes the same object from memory, so the gap to BM_LoadWmo shows roughly what finding and
// reading the files adds.
void BM_LoadWmoFromBytes(benchmark::State &state) {
    Object &o = object();
    Ref<WMOLoader> loader = make_loader();
    for (auto _ : state) {
        Dictionary wmo = loader->load_wmo_from_bytes(o.root_bytes, o.group_bytes);
        benchmark::DoNotOptimize(wmo);
    }
}

} // namespace

BENCHMARK(BM_ReadFilesWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWmo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWmoFromBytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
