// `ironquay gltf` and `ironquay map-overview` at a shell: every model, world object and tile of the sample
// client exported, passed by the Khronos glTF validator and read back with tinygltf for the counts that
// show the export is whole; the overview's mosaic against single bakes and across job counts.
#include "cli/extension.h"
#include "gltf/gltf_document.h"
#include "model/m2_loader.h"
#include "sample/generated_map.h"
#include "sample/sample_client.h"
#include "support/engine_values.h"
#include "support/png_reading.h"
#include "support/tool_outputs.h"
#include "support/writer_names.h"
#include "terrain/adt_loader.h"
#include "wmo/wmo_loader.h"
#include "writers/adt_builder.h"
#include "writers/m2_builder.h"
#include "writers/mpq_maker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiny_gltf.h>


#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

using namespace godot;
namespace fs = std::filesystem;
using ironquay::testing::arg;
using ironquay::testing::gstr;
using ironquay::testing::load_glb;
using ironquay::testing::node_named;
using ironquay::testing::Outcome;
using ironquay::testing::read_png;
using ironquay::testing::RgbaPicture;
using ironquay::testing::run;
using ironquay::testing::shell_word;
using ironquay::testing::slurp;
using ironquay::testing::values;
using ironquay::testing::utf8;

namespace {

// Takes corner numbers as doubles because values() returns index accessors that way, with p
// holding x, y, z in a row for each vertex. The result is the unnormalised cross product of the
// edges a→b and a→c, so the sign of element [1] tells which way the triangle faces. Corners
// (0,0,0), (0,0,1), (1,0,0) give u = (0,0,1), v = (1,0,0) and y = 1·1 − 0·0 = 1, which is up. A
// triangle without area gives 0 and so fails the callers' "greater than 0" checks.
std::array<double, 3> cross_y_of(const std::vector<double> &p, double a, double b, double c) {
    auto at = [&](double i, int k) { return p[size_t(i) * 3 + size_t(k)]; };
    const double ux = at(b, 0) - at(a, 0), uy = at(b, 1) - at(a, 1), uz = at(b, 2) - at(a, 2);
    const double vx = at(c, 0) - at(a, 0), vy = at(c, 1) - at(a, 1), vz = at(c, 2) - at(a, 2);
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

// Column-major 4 x 4 matrices, as glTF composes a node's translation, rotation and scale.
using Mat4 = std::array<double, 16>;

// Element (row r, column c) lives at c * 4 + r in both operands and in the result. In a · b the
// right-hand matrix acts on a point first, so a parent's world matrix goes on the left and the
// child's local one on the right. The result starts at zero because the inner loop accumulates
// into it.
Mat4 multiply(const Mat4 &a, const Mat4 &b) {
    Mat4 m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) m[size_t(c * 4 + r)] += a[size_t(k * 4 + r)] * b[size_t(c * 4 + k)];
    return m;
}

// T · R · S from a translation, a 3 x 3 rotation (row-major) and a uniform scale.
Mat4 compose(const std::array<double, 3> &t, const std::array<double, 9> &rotation, double scale) {
    // Starting from zeros matters: elements 3, 7 and 11, the bottom row under the rotation
    // columns, are not written again and have to be 0 for an affine matrix.
    Mat4 m{};
    // The rotation comes in by rows and goes out by columns, so the two index formulas are
    // deliberately different: the rotation's element 1 (row 0, column 1) lands in m[4].
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[size_t(c * 4 + r)] = rotation[size_t(r * 3 + c)] * scale;
    m[12] = t[0], m[13] = t[1], m[14] = t[2], m[15] = 1.0;
    return m;
}

// Dividing by the length first lets a quaternion rounded to single precision still give a proper
// rotation. The four values must not all be zero, as the division would then yield NaN. For a
// quarter turn about Y, (0, 0.7071, 0, 0.7071), the rows come out as (0, 0, 1), (0, 1, 0), (−1, 0,
// 0), the same as the Y matrix in euler_yxz_matrix.
std::array<double, 9> quaternion_matrix(double x, double y, double z, double w) {
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    x /= n, y /= n, z /= n, w /= n;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}

// Ry(y) · Rx(x) · Rz(z), built from the three axis matrices.
std::array<double, 9> euler_yxz_matrix(double x, double y, double z) {
    // The angles are in radians. Expected placements are built from these sines and cosines and
    // not from a quaternion, so a mistake in a quaternion formula cannot cancel itself out when
    // the exported node is compared with them.
    const std::array<double, 9> rx{1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x)};
    const std::array<double, 9> ry{std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y)};
    const std::array<double, 9> rz{std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1};
    auto mul = [](const std::array<double, 9> &a, const std::array<double, 9> &b) {
        std::array<double, 9> m{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) m[size_t(r * 3 + c)] += a[size_t(r * 3 + k)] * b[size_t(k * 3 + c)];
        return m;
    };
    // Read from right to left: a vector is turned about Z first, then X, then Y. Matrix products
    // do not commute, so changing this nesting changes every expectation that has more than one
    // nonzero angle.
    return mul(ry, mul(rx, rz));
}

// glTF lets a node omit a transform part that has its default value, and tinygltf then leaves the
// vector empty. Empty therefore stands for no translation, the identity rotation (0, 0, 0, 1) and
// scale 1. The node's separate matrix property is not consulted, so callers need nodes written as
// translation, rotation and scale.
Mat4 node_matrix(const tinygltf::Node &node) {
    const std::array<double, 3> t = node.translation.empty() ? std::array<double, 3>{0, 0, 0}
                                                             : std::array<double, 3>{node.translation[0], node.translation[1], node.translation[2]};
    const std::array<double, 9> r = node.rotation.empty() ? quaternion_matrix(0, 0, 0, 1)
                                                          : quaternion_matrix(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]);
    // compose() takes a single factor, so the line below passes on just the first scale component.
    // This check makes a non-uniform scale fail here instead of being dropped silently.
    EXPECT_TRUE(node.scale.empty() || (node.scale[0] == node.scale[1] && node.scale[1] == node.scale[2]));
    return compose(t, r, node.scale.empty() ? 1.0 : node.scale[0]);
}

// Every node's world matrix, walking down from the scene's roots.
std::vector<Mat4> world_matrices(const tinygltf::Model &model) {
    // The result is indexed by node number, not by visiting order. A node that cannot be reached
    // from scene 0 keeps an all-zero matrix, which no placement check would accept.
    std::vector<Mat4> world(model.nodes.size());
    std::vector<std::pair<int, Mat4>> stack;
    const Mat4 identity = compose({0, 0, 0}, quaternion_matrix(0, 0, 0, 1), 1.0);
    for (int root : model.scenes.at(0).nodes) stack.emplace_back(root, identity);
    while (!stack.empty()) {
        // The entry is copied out, not bound by reference, because pop_back() on the next line
        // destroys the element it came from.
        const auto [node, parent] = stack.back();
        stack.pop_back();
        // The node's own matrix has to be stored before its children are pushed, since they carry
        // it along as their parent matrix. glTF nodes form a tree, so no node is reached twice and
        // the loop ends.
        world[size_t(node)] = multiply(parent, node_matrix(model.nodes[size_t(node)]));
        for (int child : model.nodes[size_t(node)].children) stack.emplace_back(child, world[size_t(node)]);
    }
    return world;
}

// The element number printed on failure is column-major: 12, 13 and 14 are the x, y and z of the
// position, while 0 to 10 hold rotation and scale. A wrong turn can thus be told from a wrong
// place in the test output.
void expect_matrix_near(const Mat4 &got, const Mat4 &want, double tolerance) {
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

// The ground's height at (x, z) from the tile's chunks: the outer vertices of the cell around the point,
// interpolated.
double ground_height(const Array &chunks, double x, double z) {
    // Length of one ground cell: 533.33333 / 128 is about 4.1667, and a chunk is 8 cells, about
    // 33.333, on a side. A point 10 east of a chunk's origin gives cx = 10 / 4.1667 = 2.4, so it
    // falls in column 2 with fx = 0.4.
    const double unit = 533.33333 / 128.0;
    for (int64_t i = 0; i < chunks.size(); ++i) {
        const Dictionary chunk = chunks[i];
        const Vector3 origin = chunk["origin"];
        const double cx = (x - origin.x) / unit, cz = (z - origin.z) / unit;
        // The range is half open, so a point on the border of two chunks belongs to the one that
        // starts there. It also keeps c and r at 7 or less, so the neighbours read below stop at
        // row 8, column 8.
        if (cx < 0 || cz < 0 || cx >= 8 || cz >= 8) continue;
        const PackedFloat32Array heights = chunk["heights"];
        const int c = int(cx), r = int(cz);
        const double fx = cx - c, fz = cz - r;
        // Heights are stored as a row of 9 outer vertices followed by a row of 8 inner ones, hence
        // the stride of 17. The last outer vertex, row 8 and column 8, is 8 * 17 + 8 = 144, the
        // final one of 145. Inner vertices are skipped, so the result only approximates the drawn
        // surface inside a cell, and its caller allows for that with its tolerance.
        auto outer = [&](int row, int column) { return double(heights[row * 17 + column]); };
        const double top = outer(r, c) * (1 - fx) + outer(r, c + 1) * fx;
        const double bottom = outer(r + 1, c) * (1 - fx) + outer(r + 1, c + 1) * fx;
        return origin.y + top * (1 - fz) + bottom * fz;
    }
    // A point outside all the chunks is a failure in its own right; the 0 returned afterwards
    // merely lets the caller carry on.
    ADD_FAILURE() << "no chunk under " << x << ", " << z;
    return 0.0;
}

// Fixture that writes the sample client and extracts it once for the whole suite, then has the
// tests run the program on those files and inspect what it wrote. The scratch folder is shared and
// output names are plain file names in it, so two exports that must exist at the same time need
// different names. Tests that need a changed client copy it first, which keeps the order of the
// tests irrelevant.
class Gltf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Comes before anything else because the tests also create loaders and Godot values inside
        // this process, not just in the program they start.
        ironquay::cli::ensure_extension_loaded();
        dir_ = new ironquay::testing::ScratchDir();
        std::string error;
        const auto client = ironquay::sample::write_sample_client(dir_->str() + "/client", &error);
        // ASSERT leaves this function at once, so a failed setup can end with sample_ still null.
        ASSERT_TRUE(client.has_value()) << error;
        sample_ = new ironquay::sample::SampleClient(*client);
        // The pattern goes through shell_word so that the program, and not the shell, expands the
        // asterisk. The extraction supplies the loose files that file() points to and the texture
        // folder passed to several runs.
        const Outcome extracted = run(exe() + " extract " + arg(client_dir()) + " enUS " + shell_word("*") + " " + arg(files()), dir_->path());
        ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    }
    static void TearDownTestSuite() {
        // Either pointer may still be null after a setup that stopped early; deleting a null
        // pointer does nothing.
        delete sample_;
        delete dir_;
    }

    static std::string exe() { return ironquay::testing::program_word(IRONQUAY_EXE); }
    static fs::path client_dir() { return dir_->path() / "client"; }
    static fs::path files() { return dir_->path() / "files"; }
    static fs::path scratch() { return dir_->path(); }
    // An extracted file by its stored name.
    static fs::path file(std::string name) {
        // Stored names use backslashes, which are ordinary characters in a path on some systems.
        // World\SampleCoast\Doodads\Tree.m2 becomes World/SampleCoast/Doodads/Tree.m2 below the
        // extraction folder. The name is taken by value because it is edited in place.
        std::replace(name.begin(), name.end(), '\\', '/');
        return files() / name;
    }

    // Exports FILE (with extra arguments) to OUT and expects success.
    static fs::path exported(const fs::path &in, const std::string &out, const std::string &extra = "") {
        // An existing file of the same name in the scratch folder is the target again, which loops
        // over the tiles rely on when they read one export back before making the next.
        const fs::path glb = scratch() / out;
        const Outcome r = run(exe() + " gltf " + arg(in) + " " + arg(glb) + " " + extra, scratch());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // Success here includes silence on the error stream. Exports expected to warn, such as
        // those of the built creature, therefore call run() directly and check the text
        // themselves. Both checks are non-fatal, so the path is returned even after a failure.
        EXPECT_EQ(r.err, "") << in;
        return glb;
    }

    // The builders' sample creature, written with its skin profile.
    static fs::path built_creature() {
        ironquay::testing::SampleM2Spec desc;
        // 300 bones are more than an 8-bit joint number can address (0 to 255), which forces the
        // wider joint format that BusyModelKeepsEveryJointAndABonelessModelFallsBackToItsPose
        // looks for.
        desc.vertices = 3000, desc.triangles = 4000, desc.batches = 6, desc.bones = 300, desc.sequences = 3;
        desc.root_bones = 2; // the joints' common root is the exporter's own
        const ironquay::testing::SampleM2 creature = ironquay::testing::sample_m2(desc);
        const fs::path path = scratch() / "creature" / "Creature.m2";
        fs::create_directories(path.parent_path());
        // The model and its skin are written afresh on each call to the same path, so a test that
        // needs the creature does not depend on another one having run before it.
        ironquay::testing::write_m2(path.string(), creature.model, creature.skin);
        return path;
    }

    // Raw pointers owned by the suite: set in SetUpTestSuite, freed in TearDownTestSuite, null
    // outside that span. The path helpers above dereference dir_ without a check, so they may be
    // called only in between.
    static inline ironquay::testing::ScratchDir *dir_ = nullptr;
    static inline ironquay::sample::SampleClient *sample_ = nullptr;
};

TEST_F(Gltf, TheValidatorFindsNothingInAnyExport) {
    // Paths are gathered first and handed to the validator together at the end, so every export
    // here needs a name of its own; a reused name would leave the earlier file unchecked.
    std::vector<fs::path> glbs{exported(file(sample_->model), "model.glb"),
                               exported(file(sample_->model), "model_animated.glb", "--animated"),
                               exported(file(sample_->world_object), "object.glb")};
    for (size_t i = 0; i < sample_->tiles.size(); ++i) {
        glbs.push_back(exported(file(sample_->tiles[i]), "tile" + std::to_string(i) + ".glb", "--size 256"));
    }
    glbs.push_back(exported(file(sample_->tiles[0]), "tile_full.glb")); // the default 1024-pixel albedo
    // With the client, the placements filled with the tree and the tower, the tower's doodads with the tree.
    for (size_t i = 0; i < sample_->tiles.size(); ++i) {
        glbs.push_back(exported(file(sample_->tiles[i]), "tile_filled" + std::to_string(i) + ".glb", "--size 128 --client " + arg(client_dir())));
    }
    glbs.push_back(exported(file(sample_->world_object), "object_filled.glb", "--client " + arg(client_dir())));
    // A busier model: 300 bones (16-bit joints) under two roots, four influences a vertex, billboards, textures that are
    // missing or supplied at run time (so exported with warnings).
    const fs::path creature = built_creature();
    // An empty extra yields creature.glb and the other creature--animated.glb. Only the exit code
    // is checked because warnings are expected for this model.
    for (const char *extra : {"", "--animated"}) {
        const fs::path glb = scratch() / (std::string("creature") + extra + ".glb");
        const Outcome r = run(exe() + " gltf " + arg(creature) + " " + arg(glb) + " " + extra, scratch());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        glbs.push_back(glb);
    }
    ironquay::testing::expect_validator_passes(glbs, scratch());
}

// The loader is run in this process on the same file and serves as the reference, so the expected
// counts and indices follow the sample model instead of being written down here.
TEST_F(Gltf, ModelHasAPrimitivePerBatchWithItsTextureAndGltfWinding) {
    Ref<M2Loader> loader;
    loader.instantiate();
    const Dictionary parsed = loader->load_m2(gstr(file(sample_->model).string()));
    const Array batches = parsed["batches"];
    const PackedInt32Array indices = parsed["indices"];
    const PackedVector3Array vertices = parsed["vertices"];

    const tinygltf::Model model = load_glb(exported(file(sample_->model), "model_counts.glb"));
    ASSERT_EQ(model.meshes.size(), 1u);
    const auto &primitives = model.meshes[0].primitives;
    // Fatal on purpose: the loop uses one index for both the primitives and the batches.
    ASSERT_EQ(int64_t(primitives.size()), batches.size());
    for (size_t b = 0; b < primitives.size(); ++b) {
        SCOPED_TRACE(b);
        const Dictionary batch = batches[int64_t(b)];
        const std::vector<double> got = values(model, primitives[b].indices);
        // A batch is a run inside the model's single index list, so position t of the primitive
        // corresponds to start + t there.
        const int64_t start = batch["index_start"];
        ASSERT_EQ(int64_t(got.size()), int64_t(batch["index_count"]));
        // The loader's triangles turn clockwise for the engine; glTF's second and third corners trade places.
        for (size_t t = 0; t < got.size(); t += 3) {
            EXPECT_EQ(got[t], indices[start + int64_t(t)]);
            EXPECT_EQ(got[t + 1], indices[start + int64_t(t) + 2]);
            EXPECT_EQ(got[t + 2], indices[start + int64_t(t) + 1]);
        }
        // The count is that of the whole model's vertices, not of those the batch uses: primitives
        // refer to the full vertex list, which is why the indices above can be compared without
        // subtracting any base.
        EXPECT_EQ(model.accessors[size_t(primitives[b].attributes.at("POSITION"))].count, size_t(vertices.size()));
        const tinygltf::Material &material = model.materials.at(size_t(primitives[b].material));
        // tinygltf reports −1 for a material without a texture.
        EXPECT_GE(material.pbrMetallicRoughness.baseColorTexture.index, 0) << material.name;
    }
    // Bark and leaves, each embedded once and decoded back at their size.
    ASSERT_EQ(model.images.size(), 2u);
    for (const tinygltf::Image &image : model.images) EXPECT_EQ(image.width, 64) << image.name;
    EXPECT_EQ(model.materials[size_t(primitives[1].material)].alphaMode, "MASK");
    EXPECT_TRUE(model.materials[size_t(primitives[1].material)].doubleSided);
    EXPECT_EQ(model.materials[size_t(primitives[2].material)].alphaMode, "BLEND");
}

// Follows the same scheme as the static test but with the loader's animated result: joint i of the
// skin is taken to be bone i of the loader, and hierarchy, channels and surfaces are then compared
// through that pairing.
TEST_F(Gltf, AnimatedModelHasTheSkeletonASkinAndTheDefaultSequence) {
    Ref<M2Loader> loader;
    loader.instantiate();
    const Dictionary parsed = loader->load_m2_animated(gstr(file(sample_->model).string()));
    const Array bones = parsed["bones"], surfaces = parsed["animated_surfaces"];
    // Pins the sample's size so that the loops below cannot pass by having nothing to look at.
    ASSERT_EQ(bones.size(), 3);

    const tinygltf::Model model = load_glb(exported(file(sample_->model), "model_skin.glb", "--animated"));
    ASSERT_EQ(model.skins.size(), 1u);
    const std::vector<int> &joints = model.skins[0].joints;
    ASSERT_EQ(int64_t(joints.size()), bones.size());
    int expected_channels = 0;
    for (int64_t i = 0; i < bones.size(); ++i) {
        SCOPED_TRACE(i);
        const Dictionary bone = bones[i];
        const tinygltf::Node &node = model.nodes.at(size_t(joints[size_t(i)]));
        // Each bone hangs under its parent's node, offset by the difference of their pivots.
        const int64_t parent = bone["parent"];
        const Vector3 pivot = bone["pivot"];
        // Pivots are absolute positions in the model, while a glTF child is placed relative to its
        // parent. A bone with pivot height 5 under one at 3 would need a translation of 2. A root
        // bone has a negative parent and is measured from the origin.
        const Vector3 base = parent >= 0 ? Vector3(Dictionary(bones[parent])["pivot"]) : Vector3();
        // Root bones hang under the skin's skeleton node, so the joints share one root.
        const int parent_node = parent >= 0 ? joints[size_t(parent)] : model.skins[0].skeleton;
        // The skeleton property is optional in glTF and reads as −1 when absent, which must not be
        // used as an index on the next line.
        ASSERT_GE(parent_node, 0);
        const auto &children = model.nodes.at(size_t(parent_node)).children;
        EXPECT_NE(std::find(children.begin(), children.end(), joints[size_t(i)]), children.end());
        ASSERT_EQ(node.translation.size(), 3u);
        EXPECT_NEAR(node.translation[1], pivot.y - base.y, 1e-6);
        for (const char *track : {"translation", "rotation", "scale"}) {
            // A track without keys must not produce a channel. A bone with only rotation keys adds
            // 1, one with all three kinds adds 3, and the sum is compared with the animation's
            // channels below.
            expected_channels += Dictionary(bone[track]).is_empty() ? 0 : 1;
        }
    }
    ASSERT_EQ(model.animations.size(), 1u);
    const tinygltf::Animation &animation = model.animations[0];
    EXPECT_EQ(int(animation.channels.size()), expected_channels);
    const double length = double(parsed["animation_length"]);
    for (const tinygltf::AnimationChannel &channel : animation.channels) {
        const tinygltf::AnimationSampler &sampler = animation.samplers.at(size_t(channel.sampler));
        const std::vector<double> times = values(model, sampler.input);
        ASSERT_FALSE(times.empty());
        // glTF requires key times to increase, so the last one is the latest and checking it
        // covers the rest. A longer time would mean keys from beyond the default sequence.
        EXPECT_LE(times.back(), length + 1e-6);
        // Works back from the channel's target node to the bone number. If the node is not a
        // joint, find returns the end and the result equals joints.size(), which the assertion on
        // the next line rejects.
        const size_t bone = size_t(std::find(joints.begin(), joints.end(), channel.target_node) - joints.begin());
        ASSERT_LT(bone, joints.size());
        // The loader's track names are the same words as glTF's target paths, so the path serves
        // directly as the dictionary key.
        const Dictionary keys = Dictionary(bones[int64_t(bone)])[channel.target_path.c_str()];
        const std::vector<double> got = values(model, sampler.output);
        if (channel.target_path == "rotation") {
            const PackedVector4Array q = keys["values"];
            // Four numbers per key also rules out cubic spline sampling, which would store three
            // values for every key.
            ASSERT_EQ(got.size(), size_t(q.size()) * 4);
            for (int64_t k = 0; k < q.size(); ++k) EXPECT_NEAR(got[size_t(k) * 4], q[k].x, 1e-6);
        } else if (channel.target_path == "translation") {
            // The node's own offset plus the key: a channel replaces the whole translation.
            const PackedVector3Array t = keys["values"];
            ASSERT_EQ(got.size(), size_t(t.size()) * 3);
            // With an offset of 2 and a key of 0.5 the channel has to hold 2.5. Writing the bare
            // key would pull the joint back to 0.5 from its parent as soon as the animation plays.
            const double offset = model.nodes[size_t(channel.target_node)].translation[1];
            for (int64_t k = 0; k < t.size(); ++k) EXPECT_NEAR(got[size_t(k) * 3 + 1], offset + t[k].y, 1e-5);
        }
    }
    // A primitive per skinned surface, every corner carried whole with its joints and weights.
    ASSERT_EQ(model.meshes.size(), 1u);
    ASSERT_EQ(int64_t(model.meshes[0].primitives.size()), surfaces.size());
    for (size_t s = 0; s < model.meshes[0].primitives.size(); ++s) {
        const tinygltf::Primitive &primitive = model.meshes[0].primitives[s];
        // Skinned surfaces come with their own expanded vertex lists, so the count is taken per
        // surface, unlike the static export where all primitives share one list.
        const int64_t corners = PackedVector3Array(Dictionary(surfaces[int64_t(s)])["vertices"]).size();
        for (const char *attribute : {"POSITION", "NORMAL", "TEXCOORD_0", "JOINTS_0", "WEIGHTS_0"}) {
            ASSERT_TRUE(primitive.attributes.count(attribute)) << attribute;
            EXPECT_EQ(int64_t(model.accessors[size_t(primitive.attributes.at(attribute))].count), corners) << attribute;
        }
    }
    // The skinned mesh's node is a root of the scene without a transform.
    const tinygltf::Node *mesh_node = node_named(model, "Tree");
    ASSERT_NE(mesh_node, nullptr);
    EXPECT_EQ(mesh_node->skin, 0);
    // Skinned vertices are placed by the joints alone, and glTF has viewers ignore the transform
    // of the node that carries the skin. One written here would be lost without notice.
    EXPECT_TRUE(mesh_node->translation.empty() && mesh_node->rotation.empty());
}

// Meshes are expected in the order of the loader's groups and nodes in the order of its doodads,
// so plain counters pair up the two sides.
TEST_F(Gltf, WorldObjectHasAMeshPerGroupAPrimitivePerBatchAndItsDoodads) {
    Ref<WMOLoader> loader;
    loader.instantiate();
    const Dictionary parsed = loader->load_wmo(gstr(file(sample_->world_object).string()));
    const Array groups = parsed["groups"], doodads = parsed["doodad_placements"];

    const tinygltf::Model model = load_glb(exported(file(sample_->world_object), "object_counts.glb"));
    ASSERT_EQ(int64_t(model.meshes.size()), groups.size());
    int liquids = 0;
    for (int64_t g = 0; g < groups.size(); ++g) {
        const Dictionary group = groups[g];
        const bool wet = group.has("liquid");
        liquids += wet ? 1 : 0;
        const auto &primitives = model.meshes[size_t(g)].primitives;
        ASSERT_EQ(int64_t(primitives.size()), Array(group["batches"]).size() + (wet ? 1 : 0)) << g;
        if (wet) {
            // The liquid comes last: two triangles for each of its tiles, facing up.
            const Dictionary liquid = group["liquid"];
            const tinygltf::Primitive &surface = primitives.back();
            const std::vector<double> index = values(model, surface.indices);
            // A tile is two triangles of three corners, hence 6 indices: a surface of 4 by 3 tiles
            // needs 72. Equality means that no tile of the sample's liquid is left out.
            EXPECT_EQ(index.size(), size_t(int64_t(liquid["xtiles"]) * int64_t(liquid["ytiles"]) * 6));
            const std::vector<double> p = values(model, surface.attributes.at("POSITION"));
            for (size_t t = 0; t < index.size(); t += 3) EXPECT_GT(cross_y_of(p, index[t], index[t + 1], index[t + 2])[1], 0.0);
            EXPECT_EQ(model.materials.at(size_t(surface.material)).name, "water");
        }
    }
    // Without this the branch for liquids could be skipped for all groups and the test would still
    // pass.
    EXPECT_EQ(liquids, 1);
    // The doodads: empty nodes under the object's root, named after their models, where they stand.
    const tinygltf::Node *root = node_named(model, "Tower");
    ASSERT_NE(root, nullptr);
    int placements = 0;
    for (int child : root->children) {
        const tinygltf::Node &node = model.nodes[size_t(child)];
        // Children with a mesh are the groups. What remains are the doodads, which stay without a
        // mesh because this export was given no client to fill them from.
        if (node.mesh >= 0) continue;
        const Dictionary doodad = doodads[placements++];
        EXPECT_EQ(node.name, "Tree.m2");
        // The node's name holds just the last part of the path, so the full stored name is kept in
        // the extras, where a reader can still find out which file was meant.
        EXPECT_EQ(node.extras.Get("model").Get<std::string>(), utf8(doodad["name"]));
        EXPECT_EQ(node.translation[0], Vector3(doodad["pos"]).x);
        // The cast narrows the loader's double to single precision before an exact comparison. It
        // matters for a value such as 0.8, which is about 0.800000012 as a float and would not
        // equal the double.
        EXPECT_EQ(node.scale[0], float(double(doodad["scale"])));
    }
    // Catches doodads that were dropped at the end of the list, which the loop above would not
    // notice.
    EXPECT_EQ(placements, doodads.size());
}

TEST_F(Gltf, TileMeshHas145VerticesAChunkFacingUpWithTheAlbedoOnItsChunk) {
    Ref<ADTLoader> loader;
    loader.instantiate();
    for (const std::string &tile_name : sample_->tiles) {
        SCOPED_TRACE(tile_name);
        const Dictionary tile = loader->load_adt(gstr(file(tile_name).string()));
        const Array chunks = tile["chunks"];
        int64_t liquids = 0;
        for (int64_t i = 0; i < chunks.size(); ++i) liquids += Array(Dictionary(chunks[i])["liquids"]).size();
        // The first chunk's origin is used as the corner of the whole tile, from which all texture
        // coordinates are measured.
        const Vector3 corner = Dictionary(chunks[0])["origin"];

        const tinygltf::Model model = load_glb(exported(file(tile_name), "tile_counts.glb", "--size 256"));
        const tinygltf::Node *terrain = node_named(model, "terrain");
        ASSERT_NE(terrain, nullptr);
        const tinygltf::Primitive &ground = model.meshes.at(size_t(terrain->mesh)).primitives.at(0);
        const std::vector<double> p = values(model, ground.attributes.at("POSITION"));
        const std::vector<double> uv = values(model, ground.attributes.at("TEXCOORD_0"));
        const std::vector<double> index = values(model, ground.indices);
        // A chunk has 9 × 9 outer and 8 × 8 inner vertices, 81 + 64 = 145, with three numbers
        // each. Chunks do not share their border vertices, otherwise the total would be smaller.
        ASSERT_EQ(p.size(), size_t(chunks.size()) * 145 * 3);
        // Each of a chunk's 64 cells is split into four triangles around its inner vertex, which
        // makes 64 · 4 · 3 = 768 indices per chunk.
        ASSERT_EQ(index.size(), size_t(chunks.size()) * 64 * 4 * 3); // no holes in the sample tiles
        // Every vertex's texture coordinate is its place in the tile, so the albedo's chunk lies on it.
        for (size_t v = 0; v < p.size() / 3; ++v) {
            // Undoes the division by the tile's width: a coordinate of 0.5 means 0.5 · 533.33333 =
            // 266.67 from the corner. The second coordinate does the same along z, so the picture
            // is neither mirrored nor turned against the ground.
            ASSERT_NEAR(uv[v * 2] * 533.33333, p[v * 3] - corner.x, 2e-3) << v;
            ASSERT_NEAR(uv[v * 2 + 1] * 533.33333, p[v * 3 + 2] - corner.z, 2e-3) << v;
        }
        // A chunk's first outer vertex stands at its origin, raised by its first height.
        const Dictionary chunk = chunks[37];
        const Vector3 origin = chunk["origin"];
        const double height = PackedFloat32Array(chunk["heights"])[0];
        EXPECT_NEAR(p[37 * 145 * 3 + 1], origin.y + height, 1e-3);
        for (size_t t = 0; t < index.size(); t += 3) {
            // Seen from above the triangles must turn counter-clockwise, which is glTF's front
            // side; a flipped one would be culled and look like a hole.
            ASSERT_GT(cross_y_of(p, index[t], index[t + 1], index[t + 2])[1], 0.0) << t;
        }
        const tinygltf::Material &ground_material = model.materials.at(size_t(ground.material));
        const int texture = ground_material.pbrMetallicRoughness.baseColorTexture.index;
        ASSERT_GE(texture, 0);
        // A material names a texture and the texture names an image, so the picture is reached in
        // two steps. Its width must be the value given to --size.
        EXPECT_EQ(model.images.at(size_t(model.textures[size_t(texture)].source)).width, 256);

        EXPECT_EQ(node_named(model, "water") != nullptr, liquids > 0);

        // Placements: one empty node each, named after its model, at its stored position, turned as the
        // engine turns a node whose rotation is "rot" (Euler Y, X, Z) and scaled by "scale".
        for (const auto &[kind, names_key, group] : std::vector<std::array<const char *, 3>>{
                 {"m2_placements", "m2_names", "models"}, {"wmo_placements", "wmo_names", "world objects"}}) {
            const Array placements = tile[kind];
            const PackedStringArray names = tile[names_key];
            const tinygltf::Node *parent = node_named(model, group);
            if (placements.is_empty()) {
                // A kind that has no placements gets no parent node at all, not an empty one.
                EXPECT_EQ(parent, nullptr);
                continue;
            }
            ASSERT_NE(parent, nullptr);
            // Children are paired with placements by position below, so the counts must agree
            // before the loop starts.
            ASSERT_EQ(int64_t(parent->children.size()), placements.size());
            for (int64_t i = 0; i < placements.size(); ++i) {
                const Dictionary placement = placements[i];
                const tinygltf::Node &node = model.nodes[size_t(parent->children[size_t(i)])];
                const std::string name = utf8(names[int64_t(placement["name_id"])]);
                // Cuts the name after its last backslash. If there were none, find_last_of would
                // return npos, and npos + 1 wraps to 0, which keeps the whole name.
                EXPECT_EQ(node.name, name.substr(name.find_last_of('\\') + 1));
                EXPECT_EQ(node.translation[2], Vector3(placement["pos"]).z);
                EXPECT_EQ(node.scale[1], float(double(placement["scale"])));
                const Vector3 rot = placement["rot"];
                const auto q = ironquay::gltf::quat_from_euler_yxz(rot.x, rot.y, rot.z);
                // Compares components, so the sign matters too, even though q and −q describe the
                // same rotation. The helper itself is checked against axis matrices in
                // PlacementRotationIsEulerYxz.
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(node.rotation[size_t(k)], q[size_t(k)], 1e-6);
            }
        }
    }
}

// With the client, every placement is its asset: the tree's mesh and the tower's groups written once and
// referred to by every node that places them, each node's world matrix the documented rule's (position,
// Euler Y, X, Z, scale; doodads in the object's space), and the trees standing on the ground.
TEST_F(Gltf, ClientPlacesEachAssetOnceAndEveryNodeWhereTheRulePutsIt) {
    Ref<ADTLoader> tiles;
    tiles.instantiate();
    Ref<WMOLoader> objects;
    objects.instantiate();
    const Dictionary tower = objects->load_wmo(gstr(file(sample_->world_object).string()));
    const Array doodads = tower["doodad_placements"], sets = tower["doodad_sets"];
    for (size_t t = 0; t < sample_->tiles.size(); ++t) {
        SCOPED_TRACE(sample_->tiles[t]);
        const Dictionary tile = tiles->load_adt(gstr(file(sample_->tiles[t]).string()));
        const Array models = tile["m2_placements"], placed_objects = tile["wmo_placements"], chunks = tile["chunks"];
        const tinygltf::Model model = load_glb(exported(file(sample_->tiles[t]), "filled" + std::to_string(t) + ".glb",
                                                        "--size 128 --client " + arg(client_dir())));
        // Mesh names are used as identity: emplace refuses a name it already holds, so an asset
        // written a second time fails right here. The map then gives the mesh number that
        // placements have to refer to.
        std::map<std::string, int> mesh_of;
        for (size_t m = 0; m < model.meshes.size(); ++m) EXPECT_TRUE(mesh_of.emplace(model.meshes[m].name, int(m)).second) << model.meshes[m].name;
        ASSERT_TRUE(mesh_of.count("Tree"));
        EXPECT_EQ(mesh_of.count("Tower group 0") + mesh_of.count("Tower group 1"), placed_objects.is_empty() ? 0u : 2u);
        // The terrain's albedo, then bark and leaves, then the tower's wall, window and roof: each image once.
        EXPECT_EQ(model.images.size(), placed_objects.is_empty() ? 3u : 6u);

        const std::vector<Mat4> world = world_matrices(model);
        const tinygltf::Node *group = node_named(model, "models");
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(int64_t(group->children.size()), models.size());
        const std::vector<double> tree = values(model, model.meshes[size_t(mesh_of["Tree"])].primitives[0].attributes.at("POSITION"));
        // glTF requires the minimum and maximum on position accessors, so the lowest y of the
        // tree's first primitive can be read without scanning its vertices.
        const double tree_bottom = model.accessors[size_t(model.meshes[size_t(mesh_of["Tree"])].primitives[0].attributes.at("POSITION"))].minValues[1];
        for (int64_t i = 0; i < models.size(); ++i) {
            const Dictionary placement = models[i];
            const int node = group->children[size_t(i)];
            EXPECT_EQ(model.nodes[size_t(node)].mesh, mesh_of["Tree"]);
            const Vector3 pos = placement["pos"], rot = placement["rot"];
            const double scale = double(placement["scale"]);
            // The world matrix also includes the nodes above the placement, so a stray transform
            // on the "models" node would show up here although each placement's own values were
            // right.
            const Mat4 want = compose({pos.x, pos.y, pos.z}, euler_yxz_matrix(rot.x, rot.y, rot.z), scale);
            expect_matrix_near(world[size_t(node)], want, 1e-4);
            // The trunk's foot, on the ground where the tile puts the tree.
            const Mat4 &m = world[size_t(node)];
            // Applies the world matrix to the point (0, tree_bottom, 0): elements 4 to 6 are the
            // column that y multiplies, 12 to 14 the position. An upright tree at height 10 with
            // scale 2 and its lowest point at −0.5 has its foot at 10 + 2 · (−0.5) = 9. The same
            // sum for x and z moves the probe along when the tree leans.
            const double foot_y = m[13] + m[5] * tree_bottom;
            EXPECT_NEAR(foot_y, ground_height(chunks, m[12] + m[4] * tree_bottom, m[14] + m[6] * tree_bottom), 1.5) << i;
        }
        EXPECT_FALSE(tree.empty());
        // The remaining checks concern the tower, which not all of the sample's tiles have.
        if (placed_objects.is_empty()) continue;

        const tinygltf::Node *placed = node_named(model, "world objects");
        ASSERT_NE(placed, nullptr);
        ASSERT_EQ(placed->children.size(), 1u);
        const Dictionary placement = placed_objects[0];
        const int object_node = placed->children[0];
        const Vector3 pos = placement["pos"], rot = placement["rot"];
        const Mat4 object_world = compose({pos.x, pos.y, pos.z}, euler_yxz_matrix(rot.x, rot.y, rot.z), 1.0);
        expect_matrix_near(world[size_t(object_node)], object_world, 1e-4);
        // Its groups, then the doodads of the default set and of the placement's own set.
        const std::vector<int> &children = model.nodes[size_t(object_node)].children;
        std::vector<int64_t> shown;
        // Collects doodad numbers in the order in which the export must list them. With a default
        // set starting at 0 with count 2 and an own set starting at 2 with count 1, the list
        // becomes 0, 1, 2.
        for (int64_t set : {int64_t(0), int64_t(placement["doodad_set"])}) {
            const Dictionary range = sets[set];
            for (int64_t d = int64_t(range["start"]); d < int64_t(range["start"]) + int64_t(range["count"]); ++d) shown.push_back(d);
            // A placement whose own set is the default one would otherwise list those doodads
            // twice.
            if (int64_t(placement["doodad_set"]) == 0) break;
        }
        // The two groups come first and the doodads follow, which is why the loop below reads from
        // child 2 onwards.
        ASSERT_EQ(children.size(), 2 + shown.size());
        EXPECT_EQ(model.nodes[size_t(children[0])].mesh, mesh_of["Tower group 0"]);
        EXPECT_EQ(model.nodes[size_t(children[1])].mesh, mesh_of["Tower group 1"]);
        for (size_t k = 0; k < shown.size(); ++k) {
            const Dictionary doodad = doodads[shown[k]];
            const int node = children[2 + k];
            EXPECT_EQ(model.nodes[size_t(node)].mesh, mesh_of["Tree"]);
            const Vector3 at = doodad["pos"];
            const Quaternion q = doodad["rot"];
            // Doodads are stored relative to their object, so the object's matrix goes on the
            // left. Swapping the factors would turn the object's position by the doodad's
            // rotation.
            const Mat4 want = multiply(object_world, compose({at.x, at.y, at.z}, quaternion_matrix(q.x, q.y, q.z, q.w), double(doodad["scale"])));
            expect_matrix_near(world[size_t(node)], want, 1e-4);
        }
    }
}

// Assets counted once whatever the letter case of their names, a doodad set chosen by the placement, and
// what cannot be filled left empty and counted in one warning; a world object alone brings its doodads;
// a name in the archives is exported as the same file on disk is.
TEST_F(Gltf, ClientLeavesWhatItCannotFindEmptyAndCountsIt) {
    using namespace ironquay::testing;
    TileLayout desc;
    desc.textures = {"Tileset\\SampleCoast\\Grass.blp"};
    // The first and third names differ only in letter case and must end up as one mesh. The second
    // has no file in the sample client.
    desc.models = {"World\\SampleCoast\\Doodads\\Tree.m2", "World\\Doodads\\Bush.m2", "WORLD\\SAMPLECOAST\\DOODADS\\TREE.M2"};
    desc.objects = {"World\\SampleCoast\\Buildings\\Tower.wmo"};
    McnkSpec chunk;
    chunk.position = {17066.666f, 17066.666f, 5.0f};
    chunk.heights.assign(145, 1.0f);
    chunk.layers = {LayerSpec{}};
    desc.chunks = {chunk};
    // The first number picks a name from the list above, the second is different for each
    // placement. Index 7 lies outside the three names and stands for a placement that names no
    // file.
    desc.model_placements = {ModelPlacementSpec{0, 1}, ModelPlacementSpec{1, 2}, ModelPlacementSpec{2, 3},
                             ModelPlacementSpec{0, 4}, ModelPlacementSpec{7, 5}};
    ObjectPlacementSpec garden;
    garden.doodad_set = 1; // the garden's tree besides the default set's two
    desc.object_placements = {garden};
    const fs::path tile = scratch() / "built" / "Placed_1_2.adt";
    fs::create_directories(tile.parent_path());
    const std::vector<uint8_t> bytes = build_adt(desc);
    // The stream is a temporary, so the file is closed at the end of this statement and is
    // complete before the program is started on it.
    std::ofstream(tile, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));

    const fs::path glb = scratch() / "placed.glb";
    const Outcome r = run(exe() + " gltf " + arg(tile) + " " + arg(glb) + " --size 128 --client " + arg(client_dir()) + " --locale enUS", scratch());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The nine are five models, the tower and its three doodads. The bush and the placement with
    // index 7 stay empty, leaving 2 of 9 and 7 filled. The whole error text is compared, so any
    // additional warning fails the test as well.
    EXPECT_EQ(r.err, "warning: 2 of 9 placements left empty: 1 file not found (World\\Doodads\\Bush.m2), 1 names no file\n");
    EXPECT_NE(r.out.find(", 7 of 9 placements filled, "), std::string::npos) << r.out;
    const tinygltf::Model model = load_glb(glb);
    // The order matters for what follows: the terrain is mesh 0 and the tree mesh 1, so a 1 on a
    // node below means the tree and −1 an empty placement.
    ASSERT_EQ(model.meshes.size(), 4u); // terrain, the tree, the tower's two groups
    const tinygltf::Node *models = node_named(model, "models");
    ASSERT_NE(models, nullptr);
    std::vector<int> meshes;
    for (int child : models->children) meshes.push_back(model.nodes[size_t(child)].mesh);
    EXPECT_EQ(meshes, (std::vector<int>{1, -1, 1, 1, -1}));
    const tinygltf::Node *tower = node_named(model, "Tower.wmo");
    ASSERT_NE(tower, nullptr);
    // Two groups plus three doodads, with the one from the chosen set last.
    ASSERT_EQ(tower->children.size(), 5u);
    for (size_t k = 2; k < 5; ++k) EXPECT_EQ(model.nodes[size_t(tower->children[k])].mesh, 1);
    EXPECT_EQ(model.nodes[size_t(tower->children[4])].scale[0], 0.8f); // the garden's tree

    // The same with a patch that holds the bush, but not as a model: found, unreadable, said why.
    const fs::path patched = scratch() / "patched_client";
    // The added patch must not reach the client that the other tests use, so it goes into a copy.
    fs::copy(client_dir(), patched, fs::copy_options::recursive);
    ASSERT_TRUE(ironquay::writers::write_mpq((patched / "Data/patch-2.mpq").string(),
                                             {ironquay::writers::MpqFile::text("World\\Doodads\\Bush.m2", std::string(400, 'x'))}));
    const Outcome unreadable = run(exe() + " gltf " + arg(tile) + " " + arg(scratch() / "patched.glb") + " --size 128 --client " + arg(patched), scratch());
    ASSERT_EQ(unreadable.exit_code, 0) << unreadable.err;
    // The count of empty placements stays at 2, but the reason moves from "not found" to
    // "unreadable": the loader's message, the consequence for that file, and the summary, in this
    // order and with nothing else.
    EXPECT_EQ(unreadable.err, "warning: World\\Doodads\\Bush.m2: M2Loader: unexpected magic, expected MD20\n"
                              "warning: World\\Doodads\\Bush.m2: not a readable model; its placements are left empty\n"
                              "warning: 2 of 9 placements left empty: 1 file unreadable (World\\Doodads\\Bush.m2), 1 names no file\n");

    // The tower on its own: every doodad filled with the tree.
    const tinygltf::Model object = load_glb(exported(file(sample_->world_object), "tower_filled.glb", "--client " + arg(client_dir())));
    const tinygltf::Node *root = node_named(object, "Tower");
    ASSERT_NE(root, nullptr);
    int trees = 0;
    // The comparison adds 1 for a child that is both named after the tree and filled with a mesh;
    // an empty node of that name would not count.
    for (int child : root->children) trees += object.nodes[size_t(child)].name == "Tree.m2" && object.nodes[size_t(child)].mesh >= 0;
    EXPECT_EQ(trees, 3);
    EXPECT_EQ(object.meshes.size(), 3u);

    // A tile named by its place in the archives is the file on disk.
    const fs::path named = scratch() / "named.glb";
    // Passes the stored name itself, not a path made by file(), so the program has to find the
    // tile in the client's archives.
    const Outcome by_name = run(exe() + " gltf " + arg(sample_->tiles[0]) + " " + arg(named) + " --size 128 --client " + arg(client_dir()), scratch());
    ASSERT_EQ(by_name.exit_code, 0) << by_name.err;
    const fs::path on_disk = exported(file(sample_->tiles[0]), "on_disk.glb", "--size 128 --client " + arg(client_dir()));
    // Compares whole files byte for byte, so names, order and pixels must not depend on where the
    // tile was read from.
    EXPECT_TRUE(slurp(named) == slurp(on_disk));

    // One failing call: its arguments, the exit code, and a piece of text that must occur in the
    // error output. In the cases below 1 goes with input that cannot be used and 2 with a wrong
    // command line.
    struct Case {
        std::string args;
        int exit_code;
        std::string in_err;
    };
    // A client folder is checked as `ls` and `extract` check it, its locale's folder included.
    const fs::path bare = scratch() / "bare_client";
    // Has a locale folder but no archives. Asked for enUS or for no locale it gets as far as
    // opening archives; asked for deDE it must already fail on the locale.
    fs::create_directories(bare / "Data" / "enUS");
    const Case cases[] = {
        {"gltf " + arg(tile) + " out.glb --client " + arg(scratch() / "none"), 1, "ironquay gltf: no such client folder: "},
        {"gltf " + arg(tile) + " out.glb --client " + arg(client_dir()) + " --locale xx", 1,
         // The client's own folders are joined with '/' as the library joins them, the locale by the system.
         "ironquay gltf: unknown locale folder: " + (fs::u8path(client_dir().u8string() + "/Data") / "xx").u8string() +
             " does not exist (locale folders here: enUS)"},
        {"gltf " + arg(tile) + " out.glb --client " + arg(client_dir()) + " --locale ''", 1, "ironquay gltf: unknown locale folder: "},
        {"gltf " + arg(tile) + " out.glb --client " + arg(bare) + " --locale deDE", 1, "unknown locale folder: "},
        {"gltf " + arg(tile) + " out.glb --client " + arg(bare), 1, "ironquay gltf: no archives opened in "},
        {"gltf " + arg(tile) + " out.glb --locale enUS", 2, "--locale requires --client"},
        {"gltf " + arg("World\\Nowhere.adt") + " out.glb --client " + arg(client_dir()), 1, "not a readable terrain tile"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome bad = run(exe() + " " + c.args, scratch());
        EXPECT_EQ(bad.exit_code, c.exit_code) << bad.out << bad.err;
        EXPECT_NE(bad.err.find(c.in_err), std::string::npos) << bad.err;
    }
}

// A tile on disk with the given model names, one placement each, and the sample tower placed once.
fs::path built_tile(const fs::path &path, const std::vector<std::string> &models) {
    using namespace ironquay::testing;
    TileLayout desc;
    desc.textures = {"Tileset\\SampleCoast\\Grass.blp"};
    desc.models = models;
    desc.objects = {"World\\SampleCoast\\Buildings\\Tower.wmo"};
    McnkSpec chunk;
    chunk.position = {17066.666f, 17066.666f, 5.0f};
    chunk.heights.assign(145, 1.0f);
    chunk.layers = {LayerSpec{}};
    desc.chunks = {chunk};
    // Placement m refers to name m, which gives each name exactly one placement; the second number
    // starts at 10 and just has to differ between them.
    for (uint32_t m = 0; m < models.size(); ++m) desc.model_placements.push_back(ModelPlacementSpec{int32_t(m), int32_t(10 + m)});
    // The defaults place the tower with its default doodad set, so a tile from this helper counts
    // its models plus three: the tower and two doodads.
    desc.object_placements = {ObjectPlacementSpec{}};
    fs::create_directories(path.parent_path());
    const std::vector<uint8_t> bytes = build_adt(desc);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Accessors no primitive, skin or animation refers to.
size_t unused_accessors(const tinygltf::Model &model) {
    // Starts with everything unused and marks whatever is referred to. Accessors left over would
    // be data written for an asset that was then given up, which makes the file larger without
    // changing how it looks.
    std::vector<bool> used(model.accessors.size(), false);
    auto use = [&used](int a) {
        // Optional references are −1 when absent, for example a primitive without indices, and are
        // passed over.
        if (a >= 0 && size_t(a) < used.size()) used[size_t(a)] = true;
    };
    for (const tinygltf::Mesh &mesh : model.meshes) {
        for (const tinygltf::Primitive &p : mesh.primitives) {
            use(p.indices);
            for (const auto &[attribute, accessor] : p.attributes) use(accessor);
        }
    }
    for (const tinygltf::Skin &skin : model.skins) use(skin.inverseBindMatrices);
    for (const tinygltf::Animation &a : model.animations) {
        for (const tinygltf::AnimationSampler &sampler : a.samplers) use(sampler.input), use(sampler.output);
    }
    return size_t(std::count(used.begin(), used.end(), false));
}

// A model named .MDX or .mdl by a tile and found as the .m2 the tower's doodads name is one asset: the file is
// the one whose every name is the .m2's, but for the names themselves.
TEST_F(Gltf, ClientWritesOneFileUnderTwoNamesOnce) {
    const std::string tree = sample_->model; // as the tower's doodads name it
    const fs::path renamed = built_tile(scratch() / "two_names" / "Renamed_1_2.adt",
                                        {"WORLD\\SAMPLECOAST\\DOODADS\\TREE.MDX", "World\\SampleCoast\\Doodads\\tree.mdl"});
    // The reference tile: the same two placements, but with names that already equal the one the
    // tower's doodads use.
    const fs::path same = built_tile(scratch() / "two_names" / "Same_1_2.adt", {tree, tree});
    const std::string client = "--size 128 --client " + arg(client_dir());
    const Outcome r = run(exe() + " gltf " + arg(renamed) + " " + arg(scratch() / "renamed.glb") + " " + client, scratch());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Two models, the tower and the two doodads of its default set make five.
    EXPECT_NE(r.out.find(", 5 of 5 placements filled, "), std::string::npos) << r.out;
    const tinygltf::Model model = load_glb(scratch() / "renamed.glb");
    const tinygltf::Model expected = load_glb(exported(same, "same.glb", client));
    EXPECT_EQ(model.meshes.size(), 4u); // terrain, the tree, the tower's two groups
    EXPECT_EQ(model.meshes.size(), expected.meshes.size());
    EXPECT_EQ(model.materials.size(), expected.materials.size());
    EXPECT_EQ(model.images.size(), expected.images.size());
    EXPECT_EQ(model.accessors.size(), expected.accessors.size());
    // Names are in the JSON part of the file and not in the buffer, so the geometry and images
    // must be identical to the last byte. A second copy of the tree or a different writing order
    // would show here even if the counts agreed.
    EXPECT_TRUE(model.buffers.at(0).data == expected.buffers.at(0).data);
    const tinygltf::Node *models = node_named(model, "models");
    ASSERT_NE(models, nullptr);
    for (int child : models->children) EXPECT_EQ(model.nodes[size_t(child)].mesh, 1);
    const tinygltf::Node *tower = node_named(model, "Tower.wmo");
    ASSERT_NE(tower, nullptr);
    for (size_t k = 2; k < tower->children.size(); ++k) EXPECT_EQ(model.nodes[size_t(tower->children[k])].mesh, 1);
}

// What a user meets in a damaged client: a model whose skin is missing or cut writes nothing at all (no
// accessor left unused), and a world object's root cut inside its doodad records says so once, by name.
TEST_F(Gltf, ClientWritesNothingForWhatCannotBeDrawnAndSaysWhenARootIsCut) {
    const ironquay::testing::SampleM2 bare = ironquay::testing::sample_m2({300, 400, 2, 4, 1, 2, 1});
    std::vector<uint8_t> cut_skin = bare.skin.build();
    // Keeps the first third, so the skin file exists and starts properly but ends too early.
    cut_skin.resize(cut_skin.size() / 3);
    const std::string root = slurp(file(sample_->world_object));
    const std::vector<uint8_t> cut_root(root.begin(), root.end() - 20); // inside the last doodad record
    const fs::path patched = scratch() / "damaged_client";
    fs::copy(client_dir(), patched, fs::copy_options::recursive);
    // Skinless gets no skin file at all, Cut gets the shortened one under the model's name
    // followed by 00.skin. The last entry puts the cut root in place of the tower's intact one.
    ASSERT_TRUE(ironquay::writers::write_mpq((patched / "Data/patch-2.mpq").string(),
                                             {{"World\\Doodads\\Skinless.m2", bare.model.build()},
                                              {"World\\Doodads\\Cut.m2", bare.model.build()},
                                              {"World\\Doodads\\Cut00.skin", cut_skin},
                                              {sample_->world_object, cut_root}}));
    const fs::path tile = built_tile(scratch() / "damaged" / "Damaged_1_2.adt",
                                     {"World\\Doodads\\Skinless.m2", "World\\Doodads\\Cut.m2", sample_->model});
    const fs::path glb = scratch() / "damaged.glb";
    const Outcome r = run(exe() + " gltf " + arg(tile) + " " + arg(glb) + " --size 128 --client " + arg(patched), scratch());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The byte position that follows is not fixed by the test, so the message is checked in two
    // parts, before and after that number.
    const std::string cut = "warning: " + sample_->world_object + " is cut short: its chunk at byte ";
    const size_t at = r.err.find(cut);
    EXPECT_NE(at, std::string::npos) << r.err;
    // Searches again from just behind the first hit: the warning may appear once, not once per
    // reader of the root.
    EXPECT_EQ(r.err.find(cut, at + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" runs past its end (" + std::to_string(cut_root.size()) + " bytes), so that chunk"), std::string::npos) << r.err;
    // Three models and the tower make four placements. The tower's doodads no longer count because
    // the cut leaves none to place.
    EXPECT_NE(r.err.find("2 of 4 placements left empty: 2 files unreadable (World\\Doodads\\Skinless.m2, World\\Doodads\\Cut.m2)"),
              std::string::npos)
        << r.err;
    const tinygltf::Model model = load_glb(glb);
    EXPECT_EQ(model.meshes.size(), 4u); // terrain, the tree, the tower's two groups
    // The two rejected models must leave nothing behind in the buffer, not just no mesh.
    EXPECT_EQ(unused_accessors(model), 0u);
    const tinygltf::Node *tower = node_named(model, "Tower.wmo");
    ASSERT_NE(tower, nullptr);
    EXPECT_EQ(tower->children.size(), 2u); // its groups; the doodads went with the cut

    // The cut root exported on its own, from disk, names itself the same way.
    const fs::path on_disk = scratch() / "cut_tower" / "Tower.wmo";
    fs::create_directories(on_disk.parent_path());
    // The group files are separate files beside the root and are copied intact, so the cut root is
    // the sole cause of the warning.
    for (const char *group : {"Tower_000.wmo", "Tower_001.wmo"}) fs::copy_file(file(sample_->world_object).parent_path() / group, on_disk.parent_path() / group);
    std::ofstream(on_disk, std::ios::binary).write(reinterpret_cast<const char *>(cut_root.data()), std::streamsize(cut_root.size()));
    const Outcome alone = run(exe() + " gltf " + arg(on_disk) + " " + arg(scratch() / "cut_tower.glb") + " --textures " + arg(files()), scratch());
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // error output begins with the warning.
    EXPECT_EQ(alone.err.rfind("warning: " + on_disk.string() + " is cut short: ", 0), 0u) << alone.err;
    ironquay::testing::expect_validator_passes({glb, scratch() / "cut_tower.glb"}, scratch(), true);
}

// The rotation convention, against the rotation matrices themselves: R = Ry(y) · Rx(x) · Rz(z).
TEST(GltfRotation, PlacementRotationIsEulerYxz) {
    // Three different nonzero angles in radians, one of them negative: with any angle at zero,
    // some wrong orders of rotation would give the right result.
    const float x = 0.3f, y = -1.2f, z = 2.1f;
    const auto q = ironquay::gltf::quat_from_euler_yxz(x, y, z);
    // Rotates by the quaternion directly, without converting it to a matrix. The formula holds for
    // a unit quaternion, so a result that was not normalised would also miss the expected vectors.
    auto rotate = [&](std::array<double, 3> v) {
        // v' = v + 2w (u × v) + 2 u × (u × v), u = (qx, qy, qz)
        const std::array<double, 3> u{q[0], q[1], q[2]};
        auto cross = [](const std::array<double, 3> &a, const std::array<double, 3> &b) {
            return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        };
        const auto t = cross(u, v);
        const auto tt = cross(u, t);
        return std::array<double, 3>{v[0] + 2 * q[3] * t[0] + 2 * tt[0], v[1] + 2 * q[3] * t[1] + 2 * tt[1],
                                     v[2] + 2 * q[3] * t[2] + 2 * tt[2]};
    };
    auto rx = [](double a, std::array<double, 3> v) {
        return std::array<double, 3>{v[0], std::cos(a) * v[1] - std::sin(a) * v[2], std::sin(a) * v[1] + std::cos(a) * v[2]};
    };
    auto ry = [](double a, std::array<double, 3> v) {
        return std::array<double, 3>{std::cos(a) * v[0] + std::sin(a) * v[2], v[1], -std::sin(a) * v[0] + std::cos(a) * v[2]};
    };
    auto rz = [](double a, std::array<double, 3> v) {
        return std::array<double, 3>{std::cos(a) * v[0] - std::sin(a) * v[1], std::sin(a) * v[0] + std::cos(a) * v[1], v[2]};
    };
    // The images of two axes already determine a rotation; the third vector, with all components
    // nonzero, checks the combination.
    for (const std::array<double, 3> &v : {std::array<double, 3>{1, 0, 0}, {0, 1, 0}, {0.2, -0.5, 0.9}}) {
        const auto want = ry(y, rx(x, rz(z, v)));
        const auto got = rotate(v);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[size_t(k)], want[size_t(k)], 1e-6);
    }
}

// Builds a tile of three chunks with a different role each: the first has holes, the second has no
// heights, and the third uses a texture that does not exist. The export has to succeed with
// warnings and keep what can be drawn.
TEST_F(Gltf, TileHolesStayOpenAndBrokenChunksAndNamesAreHandled) {
    using namespace ironquay::testing;
    TileLayout desc;
    desc.textures = {"Tileset\\SampleCoast\\Grass.blp", "Tileset\\Nowhere\\Missing.blp"};
    desc.models = {"World\\Doodads\\Bush.m2"};
    for (uint32_t i = 0; i < 3; ++i) {
        McnkSpec chunk;
        chunk.index_x = i;
        // The chunks lie side by side: 33.333 is the length of a chunk, 8 cells of 4.1667.
        chunk.position = {17066.666f, 17066.666f - 33.333f * float(i), 5.0f};
        chunk.heights.assign(145, 1.0f);
        LayerSpec layer;
        layer.texture_id = i == 2 ? 1 : 0;
        chunk.layers = {layer};
        desc.chunks.push_back(chunk);
    }
    // The mask has 16 bits for a chunk of 8 × 8 cells, so a bit stands for 2 × 2 cells: bit 0 for
    // rows and columns 0 to 1, bit 15 for rows and columns 6 to 7.
    desc.chunks[0].holes = 0x0001 | 0x8000; // the first and the last 2 x 2 block of cells
    desc.chunks[1].heights.clear();         // no heights: no terrain
    // The list holds a single name, so index 5 refers to nothing and tests the substitute name
    // expected at the end.
    desc.model_placements = {ModelPlacementSpec{0, 1}, ModelPlacementSpec{5, 2}};
    const fs::path tile = scratch() / "built" / "Built_1_2.adt";
    fs::create_directories(tile.parent_path());
    const std::vector<uint8_t> bytes = build_adt(desc);
    std::ofstream(tile, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));

    const fs::path glb = scratch() / "built.glb";
    const Outcome r = run(exe() + " gltf " + arg(tile) + " " + arg(glb) + " --size 128 --textures " + arg(files()), scratch());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: texture not found: Tileset\\Nowhere\\Missing.blp (left untextured)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: 1 map chunks without 145 heights; left out"), std::string::npos) << r.err;

    const tinygltf::Model model = load_glb(glb);
    const tinygltf::Primitive &ground = model.meshes.at(0).primitives.at(0);
    // The chunk without heights adds no vertices either, so the third chunk's vertices follow
    // directly on the first's.
    EXPECT_EQ(model.accessors[size_t(ground.attributes.at("POSITION"))].count, 2u * 145u);
    // Two holes of four cells in the first chunk: 56 + 64 cells of four triangles.
    const std::vector<double> index = values(model, ground.indices);
    // The holed chunk keeps 64 − 2 · 4 = 56 cells, and a cell needs 4 · 3 = 12 indices: (56 + 64)
    // · 12 = 1440.
    EXPECT_EQ(index.size(), (56u + 64u) * 12u);
    // No triangle of the first chunk touches an inner vertex of a holed cell (cells (0..1, 0..1), (6..7, 6..7)).
    for (size_t t = 0; t < 56 * 12; ++t) {
        for (int r2 : {0, 1, 6, 7}) {
            // Inner vertices of row r2 follow its 9 outer ones, so their number is 17 · r2 + 9 +
            // column. Rows 0 and 1 use columns 0 and 1, rows 6 and 7 use 6 and 7; the last is 17 ·
            // 7 + 9 + 7 = 135. An inner vertex is used by its own cell alone, so its absence
            // proves that the cell is open.
            for (int c : {0, 1}) EXPECT_NE(index[t], double(17 * r2 + 9 + (r2 < 2 ? c : c + 6)));
        }
    }
    const tinygltf::Node *models = node_named(model, "models");
    ASSERT_NE(models, nullptr);
    ASSERT_EQ(models->children.size(), 2u);
    EXPECT_EQ(model.nodes[size_t(models->children[0])].name, "Bush.m2");
    // A placement without a valid name still gets its node, so the number of children matches the
    // tile. It is called after its group and the index that was stored.
    EXPECT_EQ(model.nodes[size_t(models->children[1])].name, "unknown models 5");
}

TEST_F(Gltf, MissingTexturesLeaveMaterialsUntexturedAndBadInputFails) {
    // Pointing the program at an existing but empty folder makes every texture lookup fail without
    // the folder itself being an error.
    const fs::path empty = scratch() / "no_textures";
    fs::create_directories(empty);
    const fs::path untextured = scratch() / "untextured.glb";
    const Outcome plain = run(exe() + " gltf " + arg(file(sample_->model)) + " " + arg(untextured) + " --textures " + arg(empty), scratch());
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_NE(plain.err.find("warning: texture not found: World/SampleCoast/Doodads/Bark.blp (left untextured)"), std::string::npos)
        << plain.err;
    const tinygltf::Model model = load_glb(untextured);
    EXPECT_TRUE(model.images.empty());
    ASSERT_EQ(model.meshes.at(0).primitives.size(), 3u);
    // The materials remain, one index of −1 each, so the primitives still have something to refer
    // to.
    for (const tinygltf::Material &m : model.materials) EXPECT_EQ(m.pbrMetallicRoughness.baseColorTexture.index, -1);

    // A letter case other than the stored one is still found.
    const fs::path shouted = scratch() / "SHOUTED";
    fs::create_directories(shouted / "WORLD/samplecoast/DOODADS");
    for (const char *texture : {"Bark.blp", "Leaves.blp"}) {
        // Only the folders change their letter case; the file names stay as they were.
        fs::copy_file(files() / "World/SampleCoast/Doodads" / texture, shouted / "WORLD/samplecoast/DOODADS" / texture);
    }
    const fs::path cased = scratch() / "cased.glb";
    const Outcome found = run(exe() + " gltf " + arg(file(sample_->model)) + " " + arg(cased) + " --textures " + arg(shouted), scratch());
    EXPECT_EQ(found.err, "");
    // Both images being embedded shows that the lookup really found them, not just that it kept
    // quiet.
    EXPECT_EQ(load_glb(cased).images.size(), 2u);

    const fs::path group = file(sample_->world_object).parent_path() / "Tower_000.wmo";
    const fs::path junk = scratch() / "junk.m2";
    std::ofstream(junk) << std::string(400, 'x');
    struct Case {
        std::string args;
        int exit_code;
        std::string in_err;
    };
    const Case cases[] = {
        {"gltf --help", 0, ""},
        {"gltf " + arg(file(sample_->model)), 2, "OUT is required"},
        {"gltf model.obj out.glb", 2, "unknown kind of file (expected .m2, .wmo or .adt): model.obj"},
        {"gltf " + arg(scratch() / "none.m2") + " out.glb", 1, "ironquay gltf: not a readable model: "},
        {"gltf " + arg(scratch() / "none.adt") + " out.glb", 1, "ironquay gltf: not a readable terrain tile (no map chunks): "},
        {"gltf " + arg(junk) + " out.glb", 1, "error: M2Loader: unexpected magic, expected MD20"},
        {"gltf " + arg(group) + " out.glb", 1, "is a group file; export its root .wmo"},
        {"gltf " + arg(file(sample_->tiles[0])) + " out.glb --size 0", 2, "--size"},
        {"gltf " + arg(file(sample_->model)) + " " + arg(scratch() / "no/such/folder/out.glb"), 1, "cannot write"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome bad = run(exe() + " " + c.args, scratch());
        EXPECT_EQ(bad.exit_code, c.exit_code) << bad.out << bad.err;
        // An empty text means that nothing may be printed to the error stream. It needs its own
        // branch because searching for an empty string succeeds in any output.
        if (c.in_err.empty()) EXPECT_EQ(bad.err, "");
        else EXPECT_NE(bad.err.find(c.in_err), std::string::npos) << bad.err;
    }
}

TEST_F(Gltf, BusyModelKeepsEveryJointAndABonelessModelFallsBackToItsPose) {
    const fs::path glb = scratch() / "creature_counts.glb";
    const Outcome r = run(exe() + " gltf " + arg(built_creature()) + " " + arg(glb) + " --animated", scratch());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: texture 1 is supplied by the game at run time (type 11); left untextured"), std::string::npos) << r.err;
    const tinygltf::Model model = load_glb(glb);
    ASSERT_EQ(model.skins.size(), 1u);
    EXPECT_EQ(model.skins[0].joints.size(), 300u);
    for (const tinygltf::Primitive &primitive : model.meshes.at(0).primitives) {
        const tinygltf::Accessor &joints = model.accessors.at(size_t(primitive.attributes.at("JOINTS_0")));
        // Numbers up to 299 do not fit in a byte, so the joints have to be stored as 16-bit
        // values.
        EXPECT_EQ(joints.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
        // Weights of every vertex sum to one over distinct joints.
        const std::vector<double> j = values(model, primitive.attributes.at("JOINTS_0"));
        const std::vector<double> w = values(model, primitive.attributes.at("WEIGHTS_0"));
        for (size_t v = 0; v < w.size(); v += 4) {
            EXPECT_NEAR(w[v] + w[v + 1] + w[v + 2] + w[v + 3], 1.0, 1e-5);
            for (size_t a = 0; a < 4; ++a) {
                for (size_t b = a + 1; b < 4; ++b) {
                    // Slots with weight 0 are padding and may repeat a joint. Two weighted slots
                    // with the same joint are not allowed by glTF, so influences on one bone have
                    // to be merged.
                    if (w[v + a] > 0 && w[v + b] > 0) {
                        EXPECT_NE(j[v + a], j[v + b]);
                    }
                }
            }
        }
    }
    ASSERT_EQ(model.animations.size(), 1u);
    // More channels than bones means that at least some joints are animated by more than one of
    // translation, rotation and scale.
    EXPECT_GT(model.animations[0].channels.size(), 300u);

    // A model without bones: asked for its animation, it comes out as it stands.
    ironquay::testing::M2File still;
    // Makes the corners (0,0,0), (1,0,0) and (0,0,1). No bones are added, so the request for an
    // animation cannot be met and the static path has to take over.
    for (int i = 0; i < 3; ++i) {
        ironquay::testing::M2VertexSpec vertex;
        vertex.position = {float(i == 1), 0.0f, float(i == 2)};
        still.vertices.push_back(vertex);
    }
    still.materials = {ironquay::testing::M2MaterialSpec{}};
    const fs::path path = scratch() / "still" / "Still.m2";
    fs::create_directories(path.parent_path());
    ironquay::testing::write_m2(path.string(), still, ironquay::testing::SkinFile::single_batch(3, {0, 1, 2}));
    const fs::path still_glb = scratch() / "still.glb";
    const Outcome fallback = run(exe() + " gltf " + arg(path) + " " + arg(still_glb) + " --animated", scratch());
    ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
    EXPECT_NE(fallback.err.find("warning: the model has no bones or skinned surfaces; exported without a skeleton"), std::string::npos)
        << fallback.err;
    const tinygltf::Model posed = load_glb(still_glb);
    EXPECT_TRUE(posed.skins.empty());
    ASSERT_EQ(posed.meshes.at(0).primitives.size(), 1u);
    // Stored (0, 1, 2), which the loader turns to (0, 2, 1) for the engine, is glTF's order again.
    EXPECT_EQ(values(posed, posed.meshes[0].primitives[0].indices), (std::vector<double>{0, 1, 2}));
}

// Compares the mosaic with a separate bake of each tile, so a tile in the wrong cell, turned or
// baked differently is noticed. The byte comparison of the two runs shows that the order in which
// jobs finish does not affect the picture.
TEST_F(Gltf, MapOverviewLaysEachTileWhereTheMapPutsItWhateverTheJobs) {
    const fs::path one = scratch() / "map1.png", two = scratch() / "map2.png";
    const Outcome first = run(exe() + " map-overview " + arg(client_dir()) + " enUS SampleCoast " + arg(one) + " --tile-size 128 --jobs 1", scratch());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // Two by two tiles of 128 pixels make 256 × 256, and tile 31_31 is the upper left cell.
    EXPECT_NE(first.out.find(": 256 x 256, 4 of 4 tiles (2 x 2 from tile 31_31), 5 textures (0 missing); "), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(" tiles/s with 1 jobs\n"), std::string::npos) << first.out;
    const Outcome second = run(exe() + " map-overview " + arg(client_dir()) + " enUS SampleCoast " + arg(two) + " --tile-size 128 --jobs 2", scratch());
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(slurp(one), slurp(two));

    // Each cell is that tile's own bake: tile (x, y) at column x − 31, row y − 31.
    const RgbaPicture mosaic = read_png(one);
    ASSERT_EQ(mosaic.width, 256u);
    for (const std::string &tile_name : sample_->tiles) {
        SCOPED_TRACE(tile_name);
        const fs::path baked = scratch() / "single.png";
        const Outcome bake = run(exe() + " bake " + arg(file(tile_name)) + " " + arg(files()) + " " + arg(baked) + " --size 128", scratch());
        ASSERT_EQ(bake.exit_code, 0) << bake.err;
        const RgbaPicture single = read_png(baked);
        ASSERT_EQ(single.width, 128u);
        const size_t under = tile_name.find_last_of('_');
        // The tile's coordinates are the last two numbers of its name, and stoi stops at the first
        // character that is not a digit. For a name ending in _31_32.adt, under is the position of
        // the second underscore, and the results are x = 0 and y = 1.
        const int x = std::stoi(tile_name.substr(tile_name.find_last_of('_', under - 1) + 1)) - 31;
        const int y = std::stoi(tile_name.substr(under + 1)) - 31;
        // Steps of 7 and 5 sample 19 × 26 = 494 of a tile's 16384 pixels. Neither step divides
        // 128, so the points do not line up with features that repeat in powers of two.
        for (uint32_t row = 0; row < 128; row += 7) {
            for (uint32_t column = 0; column < 128; column += 5) {
                // The mosaic is 256 pixels wide, the single picture 128, and a pixel takes 4
                // bytes. The first pixel of tile (1, 1) is at (128 · 256 + 0 + 128) · 4 = 131584
                // in the mosaic and at 0 in its own picture.
                const size_t in_mosaic = ((size_t(y) * 128 + row) * 256 + size_t(x) * 128 + column) * 4;
                const size_t in_single = (size_t(row) * 128 + column) * 4;
                ASSERT_EQ(std::memcmp(&mosaic.rgba[in_mosaic], &single.rgba[in_single], 4), 0) << row << "," << column;
            }
        }
    }
}

TEST_F(Gltf, MapOverviewLeavesTheMapsGapsClearAndReportsMissingTiles) {
    ironquay::sample::GeneratedMap map;
    map.map = "Gappy";
    // The columns run from 10 to 12 and the rows from 20 to 21, so the picture is 3 × 2 cells, or
    // 48 × 32 pixels at 16 per tile. The tiles are not listed in grid order, so the extent cannot
    // be taken from the first and last entries.
    map.tiles = {{10, 20}, {12, 21}, {11, 20}};
    // Listed by the map but without a tile file, unlike 12_20, 10_21 and 11_21, which the map does
    // not list at all. Both kinds end up clear, but only this one causes a warning.
    map.absent = {{11, 20}};
    const fs::path client = scratch() / "gappy";
    std::string error;
    ASSERT_TRUE(ironquay::sample::write_generated_map(client.string(), map, error)) << error;
    const fs::path png = scratch() / "gappy.png";
    const Outcome r = run(exe() + " map-overview " + arg(client) + " enUS Gappy " + arg(png) + " --tile-size 16", scratch());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: tile World\\Maps\\Gappy\\Gappy_11_20.adt is listed but not in the archives"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(": 48 x 32, 2 of 3 tiles (3 x 2 from tile 10_20)"), std::string::npos) << r.out;
    // Baked tiles are opaque; the missing tile and the cells without a tile are clear.
    const RgbaPicture picture = read_png(png);
    ASSERT_EQ(picture.width, 48u);
    ASSERT_EQ(picture.height, 32u);
    // Reads the alpha byte at the middle of a cell, away from its borders. For column 2, row 1
    // that is pixel (40, 24), at byte (24 · 48 + 40) · 4 + 3 = 4771.
    auto alpha = [&](int column, int row) { return picture.rgba[((size_t(row) * 16 + 8) * 48 + size_t(column) * 16 + 8) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 255);
    EXPECT_EQ(alpha(2, 1), 255);
    EXPECT_EQ(alpha(1, 0), 0);
    EXPECT_EQ(alpha(2, 0), 0);
    EXPECT_EQ(alpha(0, 1), 0);

    struct Case {
        std::string args;
        int exit_code;
        std::string in_err;
    };
    // Separates a map that the client does not have from one that exists but has no terrain tiles,
    // and both from wrong options, which end with code 2.
    const Case cases[] = {
        {"map-overview " + arg(client_dir()) + " enUS Nowhere x.png", 1,
         "ironquay map-overview: the client has no map Nowhere (no World\\Maps\\Nowhere\\Nowhere.wdt)"},
        {"map-overview " + arg(client_dir()) + " enUS SampleTower x.png", 1, "map SampleTower has no terrain tiles"},
        {"map-overview " + arg(scratch() / "none") + " enUS SampleCoast x.png", 1, "ironquay map-overview: "},
        {"map-overview " + arg(client_dir()) + " enUS SampleCoast x.png --tile-size 0", 2, "--tile-size"},
        {"map-overview " + arg(client_dir()) + " enUS SampleCoast x.png --jobs 0", 2, "--jobs"},
        {"map-overview " + arg(client_dir()) + " enUS SampleCoast " + arg(scratch() / "no/such/x.png"), 1, "cannot write"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome bad = run(exe() + " " + c.args, scratch());
        EXPECT_EQ(bad.exit_code, c.exit_code) << bad.out << bad.err;
        EXPECT_NE(bad.err.find(c.in_err), std::string::npos) << bad.err;
    }
}

} // namespace
