#pragma once
// A glTF 2.0 binary document under construction, over tinygltf's model: one buffer holding every accessor
// (each in its own 4-byte aligned view) and the embedded PNG images, one scene, written as .glb. The
// buffer's bytes are kept view by view beside the model and streamed as the binary chunk when written:
// gathering them into the model's one buffer would copy them once per growth and once more in tinygltf.
#include <tiny_gltf.h>

#include <array>
#include <future>
#include <iosfwd>
#include <cstdint>
#include <string>
#include <vector>

namespace ironquay::gltf {

using Vec3 = std::array<float, 3>;
using Quat = std::array<float, 4>; // x, y, z, w, as glTF stores rotations

// A placement's "rot" (radians, as ADTLoader and WDTLoader return it) as the rotation the engine gives a
// node whose `rotation` property is set to it: Euler angles in Y, X, Z order, R = Ry(y) · Rx(x) · Rz(z).
Quat quat_from_euler_yxz(float x, float y, float z);

// Unit length; a vector that is zero or not finite becomes `fallback`.
Vec3 unit_or(Vec3 v, Vec3 fallback);
Quat unit_quat(Quat q); // the identity for a zero or non-finite quaternion

class Document {
public:
    Document();

    tinygltf::Model &model() { return model_; }
    const tinygltf::Model &model() const { return model_; }

    // Accessors. `components` is 1, 2, 3, 4 or 16 floats per element; `bounds` adds min and max (positions
    // and animation times need them); `vertex_data` marks the view as vertex attributes.
    int add_floats(const std::vector<float> &values, int components, bool bounds, bool vertex_data);
    // Triangle indices into `vertex_count` vertices, 16-bit when they fit, 32-bit otherwise.
    int add_indices(const std::vector<uint32_t> &indices, size_t vertex_count);
    // Four joint numbers per vertex, as 8-bit values when every joint number fits, else 16-bit.
    int add_joints(const std::vector<uint16_t> &joints, size_t joint_count);

    // A PNG file as an embedded image.
    int add_png(const std::vector<uint8_t> &png, const std::string &name);
    // The same for a PNG still being encoded: the image is placed now and its bytes taken by finish(), so
    // the file is the one the bytes in hand would give. The encoder must not fail (check what can be
    // checked first); an empty PNG makes finish() fail.
    int add_png(std::future<std::vector<uint8_t>> png, const std::string &name);
    // Waits for the images still being encoded and settles where each view lies in the buffer; false (with
    // error) when one came out empty. The writers below finish a document first; a const one must be.
    bool finish(std::string &error);
    int add_sampler(int wrap_s, int wrap_t);
    int add_texture(int image, int sampler);
    int add_material(tinygltf::Material material);
    int add_mesh(tinygltf::Mesh mesh);
    // A node under `parent`, or a root of the scene when parent is -1.
    int add_node(tinygltf::Node node, int parent = -1);

    // The buffer's bytes as one block, as the binary chunk holds them (views 4-byte aligned); of a
    // finished document.
    std::vector<unsigned char> buffer_bytes() const;

    // The document as .glb, on a stream or as a file; a const document is written only when finished.
    bool write_glb(std::ostream &out);
    bool write_glb(const std::string &path, std::string &error);
    bool write_glb(std::ostream &out) const;
    bool write_glb(const std::string &path, std::string &error) const;

private:
    struct View {
        size_t offset;                   // in the buffer
        std::vector<unsigned char> data; // its bytes
    };
    int add_view(const void *data, size_t bytes, int target);
    // The .glb's header, its JSON chunk and the binary chunk's header; false when the JSON cannot be made.
    // `whole` when it is the whole file instead: tinygltf wrote everything, its JSON not being laid out as
    // this expects (another version of it).
    bool glb_head(std::string &head, bool &whole) const;
    // The binary chunk's bytes after its header, padded, in pieces handed to write(pointer, size).
    template <typename Write> void write_bin(Write &&write) const;
    size_t bin_chunk_size() const { return (buffer_size_ + 3) & ~size_t(3); }

    struct Pending {
        size_t view;
        std::future<std::vector<uint8_t>> png;
    };

    tinygltf::Model model_; // its one buffer stays empty: the bytes are in views_
    std::vector<View> views_;
    size_t buffer_size_ = 0;
    std::vector<Pending> pending_; // while any is, the views' offsets are not yet settled
};

// A material for the usual case: a base colour factor, optionally a texture, the alpha mode and sides.
tinygltf::Material make_material(const std::string &name, const std::array<double, 4> &base_color, int texture,
                                 const std::string &alpha_mode, bool double_sided);

} // namespace ironquay::gltf
