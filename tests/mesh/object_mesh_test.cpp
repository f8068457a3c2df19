// Models and world-object groups as the engine's surface arrays: the streams and triangles against the
// loaders' data, the engine's winding, the batch's look, and the real files' faces against their normals.
#include "mesh_test_util.h"

#include "model/m2_loader.h"
#include "model/m2_parse.h"
#include "support/engine_values.h"
#include "wmo/wmo_loader.h"
#include "wmo/wmo_object.h"
#include "main/skip_rule.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace godot;

namespace ironquay::testing {
namespace {

// Parses the sample client's model and world object from memory, has the loaders turn them into
// surface arrays, and traces each corner back to the vertex it came from. Model triangles must
// keep their stored order, while group triangles must have two corners exchanged, and both must
// come out clockwise from the front. The last test loads real files from disk, where no exact
// result is known, and asks only that most triangles agree with their normals.
Dictionary sample_model(bool animated) {
    const std::string &name = sample_client().model;
    // Drops the three characters of ".m2" and adds the first skin's ending: "tree.m2" gives
    // "tree00.skin". A name the sample client lacks yields an empty span, so a mistake here shows
    // up as a parse result and not as a lookup error.
    const std::string skin = name.substr(0, name.size() - 3) + "00.skin";
    return parse_m2(sample_span(name), name, sample_span(skin), animated).model;
}

Dictionary sample_tower() {
    const std::string &root = sample_client().world_object;
    // Drops the four characters of ".wmo", so "tower.wmo" leads to "tower_000.wmo" and
    // "tower_001.wmo". The spans are passed in group order.
    const std::string stem = root.substr(0, root.size() - 4);
    return parse_wmo_object(sample_span(root), {sample_span(stem + "_000.wmo"), sample_span(stem + "_001.wmo")});
}

TEST(ModelMeshArrays, BatchesKeepTheModelsStreamsAndClockwiseTriangles) {
    const Dictionary model = sample_model(false);
    const Array batches = model["batches"];
    const PackedInt32Array indices = model["indices"];
    const Array surfaces = M2Loader().get_batch_surfaces(model);
    // Surfaces may be fewer than batches, since a batch that draws nothing is left out. The sample
    // has none of those, so surface b can be paired with batch b, and the stored index confirms
    // it.
    ASSERT_EQ(surfaces.size(), batches.size());
    for (int64_t b = 0; b < batches.size(); ++b) {
        const Dictionary batch = batches[b], surface = surfaces[b];
        EXPECT_EQ(int64_t(surface["index"]), b);
        EXPECT_EQ(int64_t(surface["material_id"]), int64_t(batch["material_id"]));
        const Array arrays = surface["arrays"];
        ASSERT_EQ(arrays.size(), kArrayMax);
        // A model read without animation must leave the bone slot unset, not filled with an empty
        // array.
        EXPECT_EQ(arrays[kArrayBones].get_type(), Variant::NIL);
        // The loader's triangles are the engine's already: each corner of the batch's range, in order, is
        // the model vertex it names, with its normal and both UVs.
        const int64_t start = batch["index_start"], count = batch["index_count"];
        const PackedInt32Array corners = arrays[kArrayIndex];
        ASSERT_EQ(corners.size(), count);
        std::set<int32_t> used;
        for (int64_t i = 0; i < count; ++i) {
            // The same corner has two numbers: its place in the model's vertices and its place in
            // the surface's own smaller list. The streams are compared through both, so the
            // renumbering may take any order.
            const int32_t was = indices[start + i], now = corners[i];
            used.insert(was);
            EXPECT_EQ(PackedVector3Array(arrays[kArrayVertex])[now], PackedVector3Array(model["vertices"])[was]);
            EXPECT_EQ(PackedVector3Array(arrays[kArrayNormal])[now], PackedVector3Array(model["normals"])[was]);
            EXPECT_EQ(PackedVector2Array(arrays[kArrayTexUv])[now], PackedVector2Array(model["uvs"])[was]);
            EXPECT_EQ(PackedVector2Array(arrays[kArrayTexUv2])[now], PackedVector2Array(model["uvs2"])[was]);
        }
        // The set counts a shared vertex once. Corners 0, 1, 2, 2, 1, 3 are six indices but four
        // vertices, so the surface must hold four.
        EXPECT_EQ(PackedVector3Array(arrays[kArrayVertex]).size(), int64_t(used.size())); // only its own vertices
        // Asking for one batch must give the very arrays that asking for all of them gave.
        EXPECT_EQ(M2Loader().get_batch_mesh_arrays(model, int32_t(b)), arrays);
    }
    // The sample tree's trunk is textured from a file; its look names it.
    const Dictionary first = surfaces[0];
    const PackedStringArray textures = model["textures"];
    const int64_t texture = first["texture_index"];
    // Fatal, because the value is used as an index on the next line; a negative one would mean no
    // texture file.
    ASSERT_GE(texture, 0);
    EXPECT_EQ(String(first["texture"]), textures[texture]);
}

TEST(ModelMeshArrays, SkinnedSurfacesCarryFourInfluencesAVertex) {
    const Dictionary model = sample_model(true);
    const Array skinned = model["animated_surfaces"];
    const int64_t bone_count = Array(model["bones"]).size();
    const Array surfaces = M2Loader().get_batch_surfaces(model);
    // In an animated model the surfaces are compared with its animated_surfaces, entry by entry,
    // and not with the static streams.
    ASSERT_EQ(surfaces.size(), skinned.size());
    for (int64_t s = 0; s < surfaces.size(); ++s) {
        const Dictionary source = skinned[s];
        const Array arrays = Dictionary(surfaces[s])["arrays"];
        const PackedVector3Array vertices = arrays[kArrayVertex];
        EXPECT_EQ(vertices, PackedVector3Array(source["vertices"]));
        EXPECT_EQ(PackedInt32Array(arrays[kArrayIndex]), PackedInt32Array(source["indices"]));
        const PackedInt32Array bones = arrays[kArrayBones];
        const PackedFloat32Array weights = arrays[kArrayWeights];
        // Influences lie flat, four to a vertex: vertex 2 owns entries 8 to 11 in both bones and
        // weights. The size checks keep the loop below inside both arrays.
        ASSERT_EQ(bones.size(), vertices.size() * 4);
        ASSERT_EQ(weights.size(), bones.size());
        for (int64_t v = 0; v < vertices.size(); ++v) {
            float total = 0;
            for (int64_t k = v * 4; k < v * 4 + 4; ++k) {
                EXPECT_GE(bones[k], 0);
                // Every bone index must name an existing bone, including those of influences whose
                // weight is zero.
                EXPECT_LT(bones[k], bone_count);
                total += weights[k];
            }
            // Four floats are summed, so the total is compared with a tolerance.
            EXPECT_NEAR(total, 1.0f, 1e-5);
        }
        EXPECT_EQ(PackedInt32Array(source["bones"]), bones); // the sample's influences are all valid
    }
}

TEST(GroupMeshArrays, BatchesTurnTheStoredTrianglesForTheEngine) {
    const Dictionary tower = sample_tower();
    const Array groups = tower["groups"];
    // Counts the groups that have liquid, so that the test cannot pass by skipping the liquid
    // checks for all of them.
    int64_t liquids = 0;
    for (int64_t g = 0; g < groups.size(); ++g) {
        const Dictionary group = groups[g];
        const PackedInt32Array stored = group["indices"];
        const Array batches = group["batches"];
        const Array surfaces = WMOLoader().get_group_surfaces(tower, int32_t(g));
        ASSERT_EQ(surfaces.size(), batches.size());
        for (int64_t b = 0; b < batches.size(); ++b) {
            const Dictionary batch = batches[b], surface = surfaces[b];
            const Array arrays = surface["arrays"];
            const PackedVector3Array vertices = arrays[kArrayVertex], group_vertices = group["vertices"];
            const PackedVector2Array uvs = arrays[kArrayTexUv], group_uvs = group["uvs"];
            const PackedInt32Array indices = arrays[kArrayIndex];
            const int64_t start = batch["index_start"];
            ASSERT_EQ(indices.size(), int64_t(batch["index_count"]));
            // Each triangle's stored corners a, b, c come as a, c, b.
            for (int64_t i = 0; i < indices.size(); i += 3) {
                // Pairs each output corner with its stored one. For i = 3 the corners 3, 4, 5 come
                // from stored 3, 5, 4, and with a batch starting at 6, corner 4 reads stored entry
                // 11.
                for (const auto &[now, was] : {std::pair{i, i}, std::pair{i + 1, i + 2}, std::pair{i + 2, i + 1}}) {
                    EXPECT_EQ(vertices[indices[now]], group_vertices[stored[start + was]]);
                    EXPECT_EQ(uvs[indices[now]], group_uvs[stored[start + was]]);
                }
            }
            const SurfaceAgreement agreement = measure_surface(surface_mesh(arrays), FrontFace::kClockwise);
            // The share must be exactly 1: a single triangle turned the wrong way fails the batch.
            // This checks the exchange against the normals, independently of the index comparison
            // above.
            EXPECT_EQ(agreement.front_facing, 1.0);
        }
        const Dictionary liquid = WMOLoader().get_group_liquid_surface(tower, int32_t(g));
        // A group without liquid gives an empty dictionary, which is no error.
        if (liquid.is_empty()) continue;
        ++liquids;
        const SurfaceAgreement water = measure_surface(surface_mesh(liquid["arrays"]), FrontFace::kClockwise);
        EXPECT_GT(water.triangles, 0u);
        EXPECT_EQ(water.front_facing, 1.0);
    }
    EXPECT_EQ(liquids, 1); // the cistern
}

TEST(ObjectMeshArrays, RealModelsAndWorldObjectsFaceTheirNormals) {
    const std::filesystem::path models = real_data("m2"), objects = real_data("wmo");
    // Either folder alone is enough to run the test; the missing one is passed over by its loop.
    if (models.empty() && objects.empty()) {
        IRONQUAY_SKIP_BECAUSE("no real models or world objects in the shared real-data folder");
    }
    // A default-made iterator equals the end iterator, so the loop body never runs for a missing
    // folder. Opening an iterator on the empty path would throw instead.
    for (const auto &entry : models.empty() ? std::filesystem::directory_iterator() : std::filesystem::directory_iterator(models)) {
        if (entry.path().extension() != ".m2") continue;
        SCOPED_TRACE(entry.path().string());
        for (bool animated : {false, true}) {
            const String path = gstr(entry.path().string());
            const Dictionary model = animated ? M2Loader().load_m2_animated(path) : M2Loader().load_m2(path);
            SurfaceAgreement all;
            size_t facing = 0;
            for (const Variant &surface : M2Loader().get_batch_surfaces(model)) {
                const SurfaceAgreement one =
                    measure_surface(surface_mesh(Dictionary(surface)["arrays"]), FrontFace::kClockwise);
                all.triangles += one.triangles;
                // Turns the surface's share back into a count, with 0.5 added to round: 0.9 of 10
                // triangles gives 9 even if the product falls just below it. Summing counts weighs
                // each surface by its size, which averaging the shares would not.
                facing += size_t(one.front_facing * double(one.triangles) + 0.5);
            }
            // A model whose first skin profile is not beside it has no batches to measure.
            if (Array(model.get("batches", Array())).is_empty()) continue;
            // Guards the division below. A model that has batches but yields no triangle to
            // measure is a failure.
            ASSERT_GT(all.triangles, 0u);
            // Real models need not agree with their normals everywhere, so more than nine tenths
            // is enough, judged over the whole model and not surface by surface.
            EXPECT_GT(double(facing) / double(all.triangles), 0.9) << (animated ? "animated" : "static");
        }
    }
    for (const auto &entry : objects.empty() ? std::filesystem::directory_iterator() : std::filesystem::directory_iterator(objects)) {
        const std::string name = entry.path().filename().string();
        // The underscore marks a group file such as "name_000.wmo"; load_wmo is given root files
        // only.
        if (name.find('_') != std::string::npos) continue; // a group file
        SCOPED_TRACE(name);
        const Dictionary object = WMOLoader().load_wmo(gstr(entry.path().string()));
        size_t triangles = 0, facing = 0;
        const Array groups = object["groups"];
        for (int64_t g = 0; g < groups.size(); ++g) {
            if (Dictionary(groups[g]).is_empty()) continue; // the shared folder keeps only some groups
            for (const Variant &surface : WMOLoader().get_group_surfaces(object, int32_t(g))) {
                const SurfaceAgreement one =
                    measure_surface(surface_mesh(Dictionary(surface)["arrays"]), FrontFace::kClockwise);
                triangles += one.triangles;
                facing += size_t(one.front_facing * double(one.triangles) + 0.5);
            }
        }
        // Unlike a model without batches, a world object with nothing to measure fails here, so
        // each root needs at least one of its groups in the folder.
        ASSERT_GT(triangles, 0u);
        EXPECT_GT(double(facing) / double(triangles), 0.9);
    }
}

} // namespace
} // namespace ironquay::testing
