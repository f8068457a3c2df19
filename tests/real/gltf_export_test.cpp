// Every real model (plain and animated), world object and tile exported with `ironquay gltf`: the Khronos
// validator finds nothing in any file, the counts read back with tinygltf are the loaders', and the exported
// triangles face the way their normals point (glTF's counter-clockwise fronts), the terrain's normals
// following its surface.
#include "model/m2_loader.h"
#include "real/real_files.h"
#include "sample/sample_client.h"
#include "support/surface_checks.h"
#include "terrain/adt_loader.h"
#include "wmo/wmo_loader.h"
#include "writers/m2_builder.h"
#include "writers/mpq_maker.h"

#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

using namespace godot;
using namespace ironquay::real;
using ironquay::testing::FrontFace;
using ironquay::testing::gstr;
using ironquay::testing::load_glb;
using ironquay::testing::node_named;
using ironquay::testing::values;
using ironquay::testing::measure_surface;
using ironquay::testing::SurfaceAgreement;
using ironquay::testing::SurfaceMesh;

namespace {

// A primitive's triangles with their positions and normals, for the surface checks.
SurfaceMesh surface_of(const tinygltf::Model &model, const tinygltf::Primitive &primitive) {
    SurfaceMesh mesh;
    // Both lists are read as flat runs of three numbers a vertex. Looking up a missing attribute
    // throws, so a caller must first know that the primitive has normals, as surfaces_of does.
    const std::vector<double> p = values(model, primitive.attributes.at("POSITION"));
    const std::vector<double> n = values(model, primitive.attributes.at("NORMAL"));
    // Positions and normals advance by the same offset, so the primitive needs as many normals as
    // positions; a trailing incomplete triple would be left out.
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        mesh.positions.push_back({float(p[i]), float(p[i + 1]), float(p[i + 2])});
        mesh.normals.push_back({float(n[i]), float(n[i + 1]), float(n[i + 2])});
    }
    // tinygltf gives -1 for a primitive without an index accessor. Its vertices then form
    // triangles in stored order, 0 1 2, 3 4 5 and so on, which the running numbers below spell
    // out.
    if (primitive.indices >= 0) {
        for (double i : values(model, primitive.indices)) mesh.indices.push_back(uint32_t(i));
    } else {
        for (uint32_t i = 0; i < mesh.positions.size(); ++i) mesh.indices.push_back(i);
    }
    return mesh;
}

// Every primitive of every mesh together (each primitive's indices shifted past the ones before).
SurfaceMesh surfaces_of(const tinygltf::Model &model, const std::vector<int> &meshes) {
    SurfaceMesh all;
    for (int m : meshes) {
        for (const tinygltf::Primitive &primitive : model.meshes.at(size_t(m)).primitives) {
            // A surface without normals has nothing to be compared with, and surface_of would
            // throw on the missing attribute.
            if (primitive.attributes.count("NORMAL") == 0) continue;
            const SurfaceMesh one = surface_of(model, primitive);
            // Taken before the positions are appended: after a first primitive of 100 vertices the
            // base is 100, and index 0 of the second becomes 100. Read after the insert, it would
            // point past the primitive's own vertices.
            const uint32_t base = uint32_t(all.positions.size());
            all.positions.insert(all.positions.end(), one.positions.begin(), one.positions.end());
            all.normals.insert(all.normals.end(), one.normals.begin(), one.normals.end());
            for (uint32_t i : one.indices) all.indices.push_back(base + i);
        }
    }
    return all;
}

class RealExports : public RealFiles {
protected:
    void SetUp() override {
        RealFiles::SetUp();
        // A skip in the base's SetUp ends that function alone and control comes back here; without
        // this return the copies below would still be tried in a skipped test.
        if (IsSkipped()) return;
        // creature.m2 has only its second skin profile; beside the model under the first's name it exports.
        fs::copy_file(real_file("m2/creature.m2"), scratch_.path() / "creature.m2");
        fs::copy_file(real_file("m2/creature01.skin"), scratch_.path() / "creature00.skin");
    }

    // Exports IN to OUT (under the scratch folder) and expects success, with nothing but warnings on standard
    // error: the real files' folders hold none of the textures they name, the game supplies some, and the
    // inn's source lacks 9 of its 11 group files. The warnings are printed for the record.
    fs::path exported(const fs::path &in, const std::string &out, const std::string &extra = "") {
        // The same OUT names the same file again, so a test that reuses a name in a loop has to
        // read the file back before its next export.
        const fs::path glb = scratch_.path() / out;
        // The extra options go into the command as they are, which lets one string carry several
        // of them; a path among them must already have gone through arg.
        const Outcome r = run(tool() + " gltf " + arg(in) + " " + arg(glb) + " " + extra, scratch_.path());
        // A fatal assertion can't be used in a function that returns a value, so after a failed
        // export the path is still returned and the caller goes on with it.
        EXPECT_EQ(r.exit_code, 0) << in << "\n" << r.out << r.err;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // prefix test: a line with "warning: " further along fails it.
            EXPECT_EQ(line.rfind("warning: ", 0), 0u) << in << ": " << line;
            warnings_ += in.filename().string() + " " + extra + ": " + line + "\n";
        }
        return glb;
    }

    fs::path creature() const { return scratch_.path() / "creature.m2"; }
    // The project's sample client, for --client: none of the real files' assets are in it.
    fs::path sample_client() {
        const fs::path dir = scratch_.path() / "client";
        if (!fs::exists(dir)) {
            EXPECT_TRUE(ironquay::sample::write_sample_client(dir.string()));
        }
        return dir;
    }
    std::vector<fs::path> models() const { return {real_file("m2/Rabbit.m2"), real_file("m2/tank.m2"), creature()}; }

    ironquay::testing::ScratchDir scratch_;
    std::string warnings_;
};

TEST_F(RealExports, TheValidatorFindsNothingInAnyExport) {
    // The files are gathered first and validated together at the end, so each export needs a name
    // of its own: a repeated one would overwrite an earlier file and leave it unchecked.
    std::vector<fs::path> glbs;
    for (const fs::path &model : models()) {
        const std::string stem = model.stem().string();
        glbs.push_back(exported(model, stem + ".glb"));
        glbs.push_back(exported(model, stem + "_animated.glb", "--animated"));
    }
    for (const char *root : {"wmo/trolltent.wmo", "wmo/inn.wmo"}) glbs.push_back(exported(real_file(root), fs::path(root).stem().string() + ".glb"));
    for (const char *tile : {"adt/continent_38_46.adt", "adt/continent4229.adt", "adt/pvpzone3430.adt"})
        glbs.push_back(exported(real_file(tile), fs::path(tile).stem().string() + ".glb", "--size 128"));
    // With a client that holds none of their assets: every placement and doodad stays an empty node.
    const std::string client = "--client " + arg(sample_client());
    // The "_client" ending keeps this export from replacing the plain one of the same tile, which
    // is still waiting for the validator.
    glbs.push_back(exported(real_file("adt/continent4229.adt"), "continent4229_client.glb", "--size 128 " + client));
    glbs.push_back(exported(real_file("wmo/inn.wmo"), "inn_client.glb", client));
    std::printf("exports' warnings:\n%s", warnings_.c_str());

    ironquay::testing::expect_validator_passes(glbs, scratch_.path());
}

// A client without the real tile's assets: the export is the one without a client, every placement and
// every doodad counted as left empty in one warning.
TEST_F(RealExports, AClientWithoutTheAssetsLeavesEveryPlacementEmptyAndCountsIt) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    const Dictionary tile = loader->load_adt(gstr(real_file("adt/continent4229.adt").string()));
    // Both kinds of placement share one count in the tool's messages, so they are added up here.
    const int64_t placements = Array(tile["m2_placements"]).size() + Array(tile["wmo_placements"]).size();
    const fs::path glb = scratch_.path() / "counted.glb";
    // Run directly and not through exported, because the checks below need the tool's two output
    // streams and exported hands back just the path.
    const Outcome r = run(tool() + " gltf " + arg(real_file("adt/continent4229.adt")) + " " + arg(glb) + " --size 128 --client " +
                              arg(sample_client()),
                          scratch_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With 5 placements this reads "5 of 5 placements left empty: ", so a count that misses even
    // one placement fails.
    const std::string counted = std::to_string(placements) + " of " + std::to_string(placements) + " placements left empty: ";
    EXPECT_NE(r.err.find("warning: " + counted), std::string::npos) << r.err;
    // The comma before the 0 is part of the match: without it "10 of 10 placements filled" could
    // pass for "0 of 10".
    EXPECT_NE(r.out.find(", 0 of " + std::to_string(placements) + " placements filled, "), std::string::npos) << r.out;
    const tinygltf::Model filled = load_glb(glb);
    // The same tile and size without the client; equal node and mesh counts then show that the
    // client neither added nor removed anything.
    const tinygltf::Model plain = load_glb(exported(real_file("adt/continent4229.adt"), "uncounted.glb", "--size 128"));
    EXPECT_EQ(filled.nodes.size(), plain.nodes.size());
    EXPECT_EQ(filled.meshes.size(), plain.meshes.size());
    // A negative mesh number is a node without a mesh, so the terrain and the water are the sole
    // nodes allowed to carry one.
    for (const tinygltf::Node &node : filled.nodes) EXPECT_TRUE(node.mesh < 0 || node.name == "terrain" || node.name == "water") << node.name;
}

// The real tile names its models .M2 while the real inn names its doodads .MDX and .MDL, four of them the tile's
// own. With the inn placed by the tile (under the name of the tile's first world object) and a stand-in model
// under each of those four .M2 names, each of the four is one mesh, shared by the tile's placements and the
// inn's doodads alike.
TEST_F(RealExports, ATileAndAWorldObjectNamingOneModelTwoWaysShareItsMesh) {
    Ref<ADTLoader> tiles;
    tiles.instantiate();
    Ref<WMOLoader> objects;
    objects.instantiate();
    const Dictionary tile = tiles->load_adt(gstr(real_file("adt/continent4229.adt").string()));
    const Dictionary inn = objects->load_wmo(gstr(real_file("wmo/inn.wmo").string()));
    // One file's name as the archives take it after the .mdx and .mdl fallback.
    auto file_of = [](std::string name) {
        for (char &c : name) c = c == '/' ? '\\' : char(std::tolower(static_cast<unsigned char>(c)));
        const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
        return ext == ".mdx" || ext == ".mdl" ? name.substr(0, name.size() - 4) + ".m2" : name;
    };
    std::set<std::string> doodad_files;
    const Array doodads = inn["doodad_placements"];
    for (int64_t d = 0; d < doodads.size(); ++d) doodad_files.insert(file_of(ironquay::testing::utf8(Dictionary(doodads[d])["name"])));
    const PackedStringArray model_names = tile["m2_names"], object_names = tile["wmo_names"];
    std::vector<ironquay::writers::MpqFile> files;
    const std::vector<uint8_t> rabbit = file_bytes(real_file("m2/Rabbit.m2")), skin = file_bytes(real_file("m2/Rabbit00.skin"));
    std::set<std::string> shared;
    for (const String &name : model_names) {
        const std::string stored = ironquay::testing::utf8(name);
        if (!doodad_files.count(file_of(stored))) continue;
        shared.insert(file_of(stored));
        files.push_back({stored, rabbit});
        files.push_back({ironquay::writers::skin_path_next_to(stored), skin});
    }
    ASSERT_EQ(shared.size(), 4u);
    const std::string object = ironquay::testing::utf8(object_names[0]);
    const std::string stem = object.substr(0, object.size() - 4);
    files.push_back({object, file_bytes(real_file("wmo/inn.wmo"))});
    for (const char *group : {"_000.wmo", "_003.wmo"})
        files.push_back({stem + group, file_bytes(real_file(std::string("wmo/inn") + group))});
    const fs::path client = scratch_.path() / "inn_client";
    fs::create_directories(client / "Data" / "enUS");
    ASSERT_TRUE(ironquay::writers::write_mpq((client / "Data" / "common.mpq").string(), files));

    const tinygltf::Model model =
        load_glb(exported(real_file("adt/continent4229.adt"), "inn_placed.glb", "--size 128 --client " + arg(client)));
    std::map<std::string, std::set<int>> meshes_of; // by file, the meshes its nodes hold
    std::map<std::string, int> doodad_nodes;
    std::vector<int> parent(model.nodes.size(), -1);
    for (size_t n = 0; n < model.nodes.size(); ++n)
        for (int child : model.nodes[n].children) parent[size_t(child)] = int(n);
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const tinygltf::Node &node = model.nodes[n];
        if (!node.extras.Has("model")) continue;
        const std::string file = file_of(node.extras.Get("model").Get<std::string>());
        if (!shared.count(file)) continue;
        meshes_of[file].insert(node.mesh);
        const bool in_object = parent[n] >= 0 && model.nodes[size_t(parent[n])].name != "models";
        doodad_nodes[file] += in_object ? 1 : 0;
    }
    for (const std::string &file : shared) {
        SCOPED_TRACE(file);
        ASSERT_EQ(meshes_of[file].size(), 1u);
        EXPECT_GE(*meshes_of[file].begin(), 0);
    }
    // The barrel and the crate are in the inn's default set, so its placements show them as doodads.
    EXPECT_GT(doodad_nodes[file_of("WORLD\\GENERIC\\PASSIVEDOODADS\\BARREL\\BARREL01.M2")], 0);
    EXPECT_GT(doodad_nodes[file_of("WORLD\\GENERIC\\HUMAN\\PASSIVE DOODADS\\CRATES\\STORMWINDCRATE01.M2")], 0);
    std::set<int> all;
    for (const auto &[file, meshes] : meshes_of) all.insert(meshes.begin(), meshes.end());
    EXPECT_EQ(all.size(), 4u); // a mesh a file, none shared between files
    ironquay::testing::expect_validator_passes({scratch_.path() / "inn_placed.glb"}, scratch_.path());
}

// creature.m2 where its source put it, without its first skin profile, has no triangles: nothing to export.
TEST_F(RealExports, TheCreatureWithoutItsFirstProfileIsNothingToExport) {
    const fs::path glb = scratch_.path() / "refused.glb";
    // Uses the real file in its own folder, since the scratch copy has a profile beside it, and
    // calls run because exported would expect success.
    const Outcome r = run(tool() + " gltf " + arg(real_file("m2/creature.m2")) + " " + arg(glb), scratch_.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(fs::exists(glb));
    EXPECT_NE(r.err.find("skin file not found"), std::string::npos) << r.err;
}

TEST_F(RealExports, ModelCountsAreTheLoadersAndTheirTrianglesFaceTheirNormals) {
    Ref<M2Loader> loader;
    loader.instantiate();
    for (const fs::path &path : models()) {
        SCOPED_TRACE(path.filename().string());
        // The animated load also holds the plain batches, so one parse gives the expected counts
        // for both exports.
        const Dictionary parsed = loader->load_m2_animated(gstr(path.string()));
        const Array batches = parsed["batches"], surfaces = parsed["animated_surfaces"], bones = parsed["bones"];
        const int64_t vertices = PackedVector3Array(parsed["vertices"]).size();

        const tinygltf::Model plain = load_glb(exported(path, "counts.glb"));
        ASSERT_EQ(plain.meshes.size(), 1u);
        const auto &primitives = plain.meshes[0].primitives;
        // Fatal, because the loop below uses the primitive's number to index the loader's batches.
        ASSERT_EQ(int64_t(primitives.size()), batches.size());
        for (size_t b = 0; b < primitives.size(); ++b) {
            // A primitive refers to the whole model's vertices and not just those its batch uses:
            // the rabbit's one primitive has 154, and each of the tank's six has 1697.
            EXPECT_EQ(int64_t(plain.accessors.at(size_t(primitives[b].attributes.at("POSITION"))).count), vertices);
            EXPECT_EQ(int64_t(plain.accessors.at(size_t(primitives[b].indices)).count),
                      int64_t(Dictionary(batches[int64_t(b)])["index_count"]))
                << b;
        }
        // M2Loader's triangles are clockwise and glTF's fronts are counter-clockwise, so this
        // passes only if the export turned them round; left as loaded, the share would fall close
        // to 0.
        const SurfaceAgreement plain_surface = measure_surface(surfaces_of(plain, {0}), FrontFace::kCounterClockwise);
        EXPECT_GE(plain_surface.front_facing, 0.9);

        const tinygltf::Model animated = load_glb(exported(path, "counts_animated.glb", "--animated"));
        ASSERT_EQ(animated.skins.size(), 1u);
        EXPECT_EQ(int64_t(animated.skins[0].joints.size()), bones.size());
        ASSERT_EQ(animated.meshes.size(), 1u);
        EXPECT_EQ(int64_t(animated.meshes[0].primitives.size()), surfaces.size());
        // Having no animation is accepted as well as having one.
        EXPECT_LE(animated.animations.size(), 1u);
        // surface_of reads the stored positions and normals and applies no joints or weights, so
        // this measures the mesh at rest and not a posed frame.
        const SurfaceAgreement skinned = measure_surface(surfaces_of(animated, {0}), FrontFace::kCounterClockwise);
        EXPECT_GE(skinned.front_facing, 0.9);
        std::printf("%s: %.3f of the exported triangles face their normals (animated %.3f)\n",
                    path.filename().u8string().c_str(), plain_surface.front_facing, skinned.front_facing);
    }
}

TEST_F(RealExports, WorldObjectCountsAreTheLoadersAndTheirTrianglesFaceTheirNormals) {
    Ref<WMOLoader> loader;
    loader.instantiate();
    for (const char *root : {"wmo/trolltent.wmo", "wmo/inn.wmo"}) {
        SCOPED_TRACE(root);
        const Dictionary parsed = loader->load_wmo(gstr(real_file(root).string()));
        const Array groups = parsed["groups"];
        const tinygltf::Model model = load_glb(exported(real_file(root), "object.glb"));
        // A mesh per group that has one (the inn's missing groups have none).
        std::vector<int> meshes;
        // The expected number of primitives is one for each batch and one more for a group's
        // liquid: a group of 3 batches with liquid adds 4.
        int64_t batches = 0;
        for (int64_t g = 0; g < groups.size(); ++g) {
            const Dictionary group = groups[g];
            // A group whose file is absent comes back as an empty dictionary and adds nothing to
            // the count.
            if (group.is_empty()) continue;
            batches += Array(group["batches"]).size() + (group.has("liquid") ? 1 : 0);
        }
        int64_t primitives = 0;
        for (size_t m = 0; m < model.meshes.size(); ++m) {
            meshes.push_back(int(m));
            primitives += int64_t(model.meshes[m].primitives.size());
        }
        EXPECT_EQ(primitives, batches);
        const tinygltf::Node *object = node_named(model, fs::path(root).stem().string());
        ASSERT_NE(object, nullptr);
        int64_t doodads = 0;
        // The object's children are its groups, which have meshes, and its doodads, which have
        // none as no client was given. Counting the children without a mesh therefore counts
        // doodads, and an empty node for a missing group would upset the sum.
        for (int child : object->children) doodads += model.nodes.at(size_t(child)).mesh < 0 ? 1 : 0;
        EXPECT_EQ(doodads, Array(parsed["doodad_placements"]).size());
        // WMOLoader's triangles are already counter-clockwise, so here the export has to keep
        // their order where a model's must be reversed.
        const SurfaceAgreement surface = measure_surface(surfaces_of(model, meshes), FrontFace::kCounterClockwise);
        EXPECT_GE(surface.front_facing, 0.9);
        std::printf("%s: %.3f of the exported triangles face their normals\n", root, surface.front_facing);
    }
}

TEST_F(RealExports, TileCountsAreTheLoadersAndTheTerrainsNormalsFollowItsSurface) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    for (const char *name : {"adt/continent_38_46.adt", "adt/continent4229.adt", "adt/pvpzone3430.adt"}) {
        SCOPED_TRACE(name);
        const Dictionary tile = loader->load_adt(gstr(real_file(name).string()));
        const Array chunks = tile["chunks"];
        int64_t open_cells = 0, liquids = 0;
        for (int64_t i = 0; i < chunks.size(); ++i) {
            const Dictionary chunk = chunks[i];
            const int64_t holes = chunk["holes"];
            // The mask has 4 x 4 bits, each covering 2 x 2 of the 8 x 8 cells. Row 5, column 3
            // reads bit 4 * 2 + 1 = 9, and a set bit is met four times, adding 4 open cells.
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) open_cells += (holes >> (4 * (r / 2) + c / 2)) & 1;
            liquids += Array(chunk["liquids"]).size();
        }
        const tinygltf::Model model = load_glb(exported(real_file(name), "tile.glb", "--size 128"));
        const tinygltf::Node *terrain = node_named(model, "terrain");
        ASSERT_NE(terrain, nullptr);
        const tinygltf::Primitive &ground = model.meshes.at(size_t(terrain->mesh)).primitives.at(0);
        EXPECT_EQ(model.accessors.at(size_t(ground.attributes.at("POSITION"))).count, size_t(chunks.size()) * 145);
        // A cell is four triangles around its centre, 12 indices, and an open cell has none. A
        // chunk without holes gives 64 * 12 = 768, and one set hole bit takes away 48.
        EXPECT_EQ(int64_t(model.accessors.at(size_t(ground.indices)).count), (chunks.size() * 64 - open_cells) * 4 * 3);
        // Checks both directions: liquid without a water node fails, and so does a water node on a
        // dry tile.
        EXPECT_EQ(node_named(model, "water") != nullptr, liquids > 0);
        for (const auto &[kind, group] : {std::pair<const char *, const char *>{"m2_placements", "models"},
                                          {"wmo_placements", "world objects"}}) {
            // A tile without placements of a kind may lack the parent node, which counts as 0
            // children. Otherwise each placement must have its node, even though without a client
            // it stays empty.
            const int64_t placements = Array(tile[kind]).size();
            const tinygltf::Node *parent = node_named(model, group);
            EXPECT_EQ(parent ? int64_t(parent->children.size()) : 0, placements) << kind;
        }
        const SurfaceAgreement surface = measure_surface(surfaces_of(model, {terrain->mesh}), FrontFace::kCounterClockwise);
        // The same limit the loader's own normals meet in the geometry test, so the export may not
        // lose the agreement on the way.
        EXPECT_GE(surface.mean_cosine, 0.95);
        EXPECT_GE(surface.front_facing, 0.999); // measured: one triangle in 65,536 on continent_38_46 disagrees
        std::printf("%s: exported terrain normals against its surface, mean cosine %.3f\n", name, surface.mean_cosine);
    }
}

} // namespace
