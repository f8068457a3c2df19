// The binary glTF a document writes: its own framing of tinygltf's JSON and the buffer's views must be what
// tinygltf writes for the same model holding the buffer in one block, and read back to the bytes put in.
#include "gltf/gltf_document.h"
#include "support/engine_values.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

namespace {

using ironquay::gltf::Document;

std::string glb_of(const Document &document) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(document.write_glb(out));
    return std::move(out).str();
}

// tinygltf's own .glb of the document's model with the buffer's bytes in the model.
std::string tinygltf_glb_of(const Document &document) {
    tinygltf::Model model = document.model();
    model.buffers[0].data = document.buffer_bytes();
    std::ostringstream out(std::ios::binary);
    tinygltf::TinyGLTF writer;
    EXPECT_TRUE(writer.WriteGltfSceneToStream(&model, out, false, true));
    return std::move(out).str();
}

template <typename T> std::vector<T> view_values(const tinygltf::Model &model, int view_index) {
    const tinygltf::BufferView &view = model.bufferViews.at(size_t(view_index));
    const unsigned char *p = model.buffers.at(size_t(view.buffer)).data.data() + view.byteOffset;
    std::vector<T> out(view.byteLength / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), p, out.size() * sizeof(T));
    return out;
}

TEST(GltfDocument, WritesWhatTinygltfWritesAndReadsBackTheBytesPutIn) {
    struct Case {
        const char *name;
        std::vector<float> floats;
        std::vector<uint32_t> indices;
        std::vector<uint16_t> joints;
        std::vector<uint8_t> png; // odd lengths leave views and the buffer unaligned
        bool extension = false;   // a node the direct node writer leaves to tinygltf
    };
    const Case cases[] = {
        {"nothing in the buffer", {}, {}, {}, {}},
        {"views of every kind and odd lengths", {1.5f, -2.0f, 3.25f, 0.0f, 7.0f, -8.5f}, {0, 1, 2}, {0, 1, 2, 3}, {0x89, 'P', 'N', 'G', 1}},
        {"a buffer ending one byte past a boundary", {4.0f, 5.0f, 6.0f}, {2, 1, 0, 0, 1, 2}, {}, {7}},
        {"a node with an extension", {4.0f, 5.0f, 6.0f}, {}, {}, {1, 2}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        // A string holding the text the writer looks for: escaped in the JSON, so it must not be taken for it.
        document.model().asset.copyright = "\"buffers\":[{\"byteLength\":0}]";
        tinygltf::Node node;
        node.name = "root \"buffers\":[{\"byteLength\":0}]";
        const int root = document.add_node(node);
        tinygltf::Node placed;
        placed.name = "Tree.m2";
        placed.translation = {17003.458984375, 15.25, -0.5};
        placed.rotation = {0.0, 0.3826834261417389, 0.0, 0.9238795042037964};
        placed.scale = {1.0576171875, 1.0576171875, 1.0576171875};
        placed.extras = tinygltf::Value(tinygltf::Value::Object{{"unique_id", tinygltf::Value(100007)}});
        if (c.extension) placed.extensions["KHR_example"] = tinygltf::Value(tinygltf::Value::Object{});
        document.add_node(placed, root);
        int floats = -1, indices = -1, joints = -1, image = -1;
        if (!c.png.empty()) image = document.add_png(c.png, "picture");
        if (!c.floats.empty()) floats = document.add_floats(c.floats, 3, true, true);
        if (!c.indices.empty()) indices = document.add_indices(c.indices, 3);
        if (!c.joints.empty()) joints = document.add_joints(c.joints, 4);

        const std::string glb = glb_of(document);
        EXPECT_EQ(glb, tinygltf_glb_of(document));
        ironquay::testing::ScratchDir dir;
        const std::string path = dir.str() + "/out.glb";
        std::string error;
        ASSERT_TRUE(document.write_glb(path, error)) << error;
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), glb);
        if (document.buffer_bytes().empty()) continue; // tinygltf reads no .glb whose buffer is empty

        tinygltf::TinyGLTF reader;
        // The images are a few made-up bytes: kept as they are, not decoded.
        reader.SetImageLoader([](tinygltf::Image *, const int, std::string *, std::string *, int, int, const unsigned char *,
                                 int, void *) { return true; },
                              nullptr);
        tinygltf::Model back;
        std::string err, warn;
        ASSERT_TRUE(reader.LoadBinaryFromMemory(&back, &err, &warn, reinterpret_cast<const unsigned char *>(glb.data()),
                                                unsigned(glb.size())))
            << err;
        EXPECT_EQ(back.asset.copyright, document.model().asset.copyright);
        ASSERT_EQ(back.buffers.size(), 1u);
        EXPECT_EQ(back.buffers[0].data, document.buffer_bytes());
        for (const tinygltf::BufferView &view : back.bufferViews) EXPECT_EQ(view.byteOffset % 4, 0u);
        if (floats >= 0) {
            EXPECT_EQ(view_values<float>(back, back.accessors[size_t(floats)].bufferView), c.floats);
        }
        if (indices >= 0) {
            const std::vector<uint16_t> narrow(c.indices.begin(), c.indices.end());
            EXPECT_EQ(view_values<uint16_t>(back, back.accessors[size_t(indices)].bufferView), narrow);
        }
        if (joints >= 0) {
            const std::vector<uint8_t> narrow(c.joints.begin(), c.joints.end());
            EXPECT_EQ(view_values<uint8_t>(back, back.accessors[size_t(joints)].bufferView), narrow);
        }
        if (image >= 0) {
            EXPECT_EQ(view_values<uint8_t>(back, back.images[size_t(image)].bufferView), c.png);
        }
    }
}

// Images still being encoded when they are placed (between other views, their lengths odd) give the file the
// bytes in hand give; one that comes out empty fails the write, and nothing is written.
TEST(GltfDocument, ImagesEncodedMeanwhileGiveTheFileTheirBytesInHandGive) {
    const std::vector<uint8_t> first{0x89, 'P', 'N', 'G', 1}, second{9, 8, 7};
    auto build = [&](Document &document, bool pending, bool fails) {
        auto png = [pending](std::vector<uint8_t> bytes, Document &d) {
            if (!pending) return d.add_png(bytes, "picture");
            return d.add_png(std::async(std::launch::async, [bytes] { return bytes; }), "picture");
        };
        document.add_floats({1.0f, 2.0f, 3.0f}, 3, true, true);
        png(first, document);
        document.add_indices({0, 0, 0}, 1);
        png(fails ? std::vector<uint8_t>{} : second, document);
        document.add_floats({4.0f, 5.0f}, 2, false, true);
    };
    Document in_hand, meanwhile, failing;
    build(in_hand, false, false);
    build(meanwhile, true, false);
    build(failing, true, true);
    std::ostringstream expected(std::ios::binary), got(std::ios::binary);
    ASSERT_TRUE(in_hand.write_glb(expected));
    ASSERT_TRUE(meanwhile.write_glb(got));
    EXPECT_EQ(got.str(), expected.str());
    EXPECT_EQ(meanwhile.buffer_bytes(), in_hand.buffer_bytes());

    ironquay::testing::ScratchDir dir;
    const std::string path = dir.str() + "/failed.glb";
    std::string error;
    EXPECT_FALSE(failing.write_glb(path, error));
    EXPECT_EQ(error, "cannot write " + path + ": an embedded image could not be encoded");
    EXPECT_FALSE(std::ifstream(path).good());
}

} // namespace
