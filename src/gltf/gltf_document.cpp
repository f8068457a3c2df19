/*
 * Builds a glTF 2.0 document piece by piece and writes it as a single .glb. The add_ methods
 * append to a tinygltf model and return an index, by which later entries refer to earlier ones.
 * Binary data is kept apart from the model, one block per view in views_, while buffer_size_
 * tracks the length of the one buffer they will form. Images may come as futures, so finish has to
 * collect them and lay out the views again before anything is written. glb_head then makes the
 * headers and JSON, and write_bin supplies the binary data after them.
 */
#include "gltf/gltf_document.h"

#include "common/atomic_file.h"
#include "gltf/gltf_json_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>
#include <utility>

namespace ironquay::gltf {

// Angles are in radians, and the rotation about z reaches a vector first, then x, then y. With x
// and z zero and y = pi, cy is 0 and sy is 1, giving (0, 1, 0, 0). An angle that is not finite
// ends up as the identity through unit_quat.
Quat quat_from_euler_yxz(float x, float y, float z) {
    // The product of the three axis rotations Ry(y) · Rx(x) · Rz(z), each a half-angle quaternion.
    const double cx = std::cos(x * 0.5), sx = std::sin(x * 0.5);
    const double cy = std::cos(y * 0.5), sy = std::sin(y * 0.5);
    const double cz = std::cos(z * 0.5), sz = std::sin(z * 0.5);
    const double qx = cy * sx * cz + sy * cx * sz;
    const double qy = sy * cx * cz - cy * sx * sz;
    const double qz = cy * cx * sz - sy * sx * cz;
    const double qw = cy * cx * cz + sy * sx * sz;
    return unit_quat({float(qx), float(qy), float(qz), float(qw)});
}

// The sum is taken in double, so squaring a large float cannot overflow. (3, 0, 4) has length 5
// and gives (0.6, 0, 0.8); a zero, tiny or non-finite vector gives fallback exactly as passed,
// without normalising it.
Vec3 unit_or(Vec3 v, Vec3 fallback) {
    const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    if (!std::isfinite(length) || length < 1e-12) return fallback;
    return {float(v[0] / length), float(v[1] / length), float(v[2] / length)};
}

// Components are ordered x, y, z, w, so the fallback for a zero or non-finite input is the
// identity rotation.
Quat unit_quat(Quat q) {
    double sum = 0.0;
    for (float c : q) sum += double(c) * c;
    const double length = std::sqrt(sum);
    if (!std::isfinite(length) || length < 1e-12) return {0.0f, 0.0f, 0.0f, 1.0f};
    return {float(q[0] / length), float(q[1] / length), float(q[2] / length), float(q[3] / length)};
}

// The single buffer and scene exist from the start, because add_view refers to buffer 0 and
// add_node puts roots in scene 0 without checking.
Document::Document() {
    model_.asset.version = "2.0";
    model_.asset.generator = "ironquay";
    model_.buffers.emplace_back();
    model_.scenes.emplace_back();
    model_.defaultScene = 0;
}

// Copies the bytes, so the caller's data may go away afterwards. With buffer_size_ at 10, the
// offset rounds up to 12; 5 bytes then make the size 17, and the next view starts at 20. A target
// of 0 means the view has no declared use, as for images.
int Document::add_view(const void *data, size_t bytes, int target) {
    // Every view starts on a 4-byte boundary, as accessors of 4-byte components need.
    const size_t offset = (buffer_size_ + 3) & ~size_t(3);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = offset;
    view.byteLength = bytes;
    view.target = target;
    const auto *p = static_cast<const unsigned char *>(data);
    views_.push_back({offset, std::vector<unsigned char>(p, p + bytes)});
    buffer_size_ = offset + bytes;
    model_.bufferViews.push_back(view);
    return int(model_.bufferViews.size()) - 1;
}

// components must be one of the sizes in the table, or the accessor gets no valid type. The count
// rounds down, so 7 values at 3 components make 2 elements and the last value is not stored.
int Document::add_floats(const std::vector<float> &values, int components, bool bounds, bool vertex_data) {
    static const std::pair<int, int> kTypes[] = {{1, TINYGLTF_TYPE_SCALAR}, {2, TINYGLTF_TYPE_VEC2},
                                                 {3, TINYGLTF_TYPE_VEC3},   {4, TINYGLTF_TYPE_VEC4},
                                                 {16, TINYGLTF_TYPE_MAT4}};
    tinygltf::Accessor accessor;
    for (const auto &[n, type] : kTypes) {
        if (n == components) accessor.type = type;
    }
    accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    accessor.count = values.size() / size_t(components);
    accessor.bufferView = add_view(values.data(), accessor.count * size_t(components) * sizeof(float),
                                   vertex_data ? TINYGLTF_TARGET_ARRAY_BUFFER : 0);
    // glTF requires minimum and maximum on vertex positions and animation times. An empty accessor
    // gets none, since the starting infinities would remain and JSON cannot express them.
    if (bounds && accessor.count > 0) {
        accessor.minValues.assign(size_t(components), std::numeric_limits<double>::infinity());
        accessor.maxValues.assign(size_t(components), -std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < accessor.count; ++i) {
            for (size_t c = 0; c < size_t(components); ++c) {
                const double v = values[i * size_t(components) + c];
                accessor.minValues[c] = std::min(accessor.minValues[c], v);
                accessor.maxValues[c] = std::max(accessor.maxValues[c], v);
            }
        }
    }
    model_.accessors.push_back(accessor);
    return int(model_.accessors.size()) - 1;
}

int Document::add_indices(const std::vector<uint32_t> &indices, size_t vertex_count) {
    tinygltf::Accessor accessor;
    accessor.type = TINYGLTF_TYPE_SCALAR;
    accessor.count = indices.size();
    // 65535 is the 16-bit restart value, which glTF forbids as an index.
    if (vertex_count <= 65535) {
        // With 65535 vertices the highest index is 65534, so narrowing loses nothing as long as
        // every index is below vertex_count.
        std::vector<uint16_t> narrow(indices.begin(), indices.end());
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        accessor.bufferView = add_view(narrow.data(), narrow.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    } else {
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        accessor.bufferView = add_view(indices.data(), indices.size() * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    }
    model_.accessors.push_back(accessor);
    return int(model_.accessors.size()) - 1;
}

// Takes four joint numbers per vertex. Up to 256 joints, the highest number is 255 and fits a
// byte, which halves the data; four bytes per vertex still keep the 4-byte alignment.
int Document::add_joints(const std::vector<uint16_t> &joints, size_t joint_count) {
    tinygltf::Accessor accessor;
    accessor.type = TINYGLTF_TYPE_VEC4;
    accessor.count = joints.size() / 4;
    if (joint_count <= 256) {
        std::vector<uint8_t> narrow(joints.begin(), joints.end());
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
        accessor.bufferView = add_view(narrow.data(), narrow.size(), TINYGLTF_TARGET_ARRAY_BUFFER);
    } else {
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        accessor.bufferView = add_view(joints.data(), joints.size() * 2, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    model_.accessors.push_back(accessor);
    return int(model_.accessors.size()) - 1;
}

int Document::add_png(const std::vector<uint8_t> &png, const std::string &name) {
    tinygltf::Image image;
    image.name = name;
    image.mimeType = "image/png";
    image.bufferView = add_view(png.data(), png.size(), 0);
    model_.images.push_back(std::move(image));
    return int(model_.images.size()) - 1;
}

// Reserves the image and an empty view now, so indices can be handed out while the encoding still
// runs. The view's index is remembered so finish can put the bytes there.
int Document::add_png(std::future<std::vector<uint8_t>> png, const std::string &name) {
    const int index = add_png(std::vector<uint8_t>{}, name);
    pending_.push_back({size_t(model_.images.back().bufferView), std::move(png)});
    return index;
}

// With nothing pending this returns at once and leaves the layout alone, so writing again after a
// successful finish costs nothing extra.
bool Document::finish(std::string &error) {
    if (pending_.empty()) return true;
    bool whole = true;
    for (Pending &p : pending_) {
        // get blocks until that image is encoded. An empty result marks a failed encode, yet the
        // loop goes on so that every future is collected.
        views_[p.view].data = p.png.get();
        whole = whole && !views_[p.view].data.empty();
    }
    pending_.clear();
    if (!whole) {
        error = "an embedded image could not be encoded";
        return false;
    }
    // Every view where add_view would have put it, had each image's bytes been in hand.
    buffer_size_ = 0;
    // Suppose an empty image view and a 12-byte view both sit at offset 0. Once the image has 101
    // bytes, the second view moves to 104 and the buffer ends at 116. Accessors and images name
    // views by index, so only the views themselves need updating.
    for (size_t v = 0; v < views_.size(); ++v) {
        views_[v].offset = (buffer_size_ + 3) & ~size_t(3);
        model_.bufferViews[v].byteOffset = views_[v].offset;
        model_.bufferViews[v].byteLength = views_[v].data.size();
        buffer_size_ = views_[v].offset + views_[v].data.size();
    }
    return true;
}

// The filters are the same for each sampler made here, so the two wrap modes are enough to
// recognise one that can be shared.
int Document::add_sampler(int wrap_s, int wrap_t) {
    for (size_t i = 0; i < model_.samplers.size(); ++i) {
        if (model_.samplers[i].wrapS == wrap_s && model_.samplers[i].wrapT == wrap_t) return int(i);
    }
    tinygltf::Sampler sampler;
    sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
    sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
    sampler.wrapS = wrap_s;
    sampler.wrapT = wrap_t;
    model_.samplers.push_back(sampler);
    return int(model_.samplers.size()) - 1;
}

int Document::add_texture(int image, int sampler) {
    tinygltf::Texture texture;
    texture.source = image;
    texture.sampler = sampler;
    model_.textures.push_back(texture);
    return int(model_.textures.size()) - 1;
}

int Document::add_material(tinygltf::Material material) {
    model_.materials.push_back(std::move(material));
    return int(model_.materials.size()) - 1;
}

int Document::add_mesh(tinygltf::Mesh mesh) {
    model_.meshes.push_back(std::move(mesh));
    return int(model_.meshes.size()) - 1;
}

// A negative parent makes the node a root of the scene; otherwise parent must be an index returned
// earlier. The parent is looked up after the push, which may move the whole node array.
int Document::add_node(tinygltf::Node node, int parent) {
    model_.nodes.push_back(std::move(node));
    const int index = int(model_.nodes.size()) - 1;
    if (parent < 0) {
        model_.scenes[0].nodes.push_back(index);
    } else {
        model_.nodes[size_t(parent)].children.push_back(index);
    }
    return index;
}

std::vector<unsigned char> Document::buffer_bytes() const {
    std::vector<unsigned char> bytes;
    bytes.reserve(bin_chunk_size());
    write_bin([&bytes](const char *p, size_t n) { bytes.insert(bytes.end(), p, p + n); });
    // write_bin pads the end to the chunk's size; the buffer's own length excludes that padding,
    // so it is cut off again.
    bytes.resize(buffer_size_);
    return bytes;
}

namespace {

constexpr uint32_t kGlbMagic = 0x46546C67, kGlbVersion = 2, kJsonChunk = 0x4E4F534A, kBinChunk = 0x004E4942;
// The file header holds magic, version and total length; a chunk header holds the chunk's length
// and type.
constexpr size_t kGlbHeaderBytes = 12, kChunkHeaderBytes = 8;
// Source of padding for write_bin, whose gaps come from rounding up to 4 and so are at most 3
// bytes.
constexpr char kZeros[4] = {};

// Writes the lowest byte first whatever the host's byte order, as the .glb format demands: 0x0102
// becomes 02 01 00 00.
void append_u32(std::string &out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((v >> shift) & 0xFF));
}

// The model as tinygltf serialises it, without a binary chunk; false when it cannot.
bool tinygltf_json(const tinygltf::Model &model, std::string &json) {
    std::ostringstream glb(std::ios::binary);
    tinygltf::TinyGLTF writer;
    // The flags ask for JSON without indentation, which the text search in glb_head relies on, and
    // for .glb form, whose 20 bytes of headers are removed below.
    if (!writer.WriteGltfSceneToStream(&model, glb, false, true)) return false;
    json = std::move(glb).str();
    if (json.size() < kGlbHeaderBytes + kChunkHeaderBytes) return false;
    json.erase(0, kGlbHeaderBytes + kChunkHeaderBytes);
    while (!json.empty() && json.back() == ' ') json.pop_back(); // the chunk's padding
    return true;
}

// Everything but the nodes, with one node standing in for them to mark where they go.
tinygltf::Model without_nodes(const tinygltf::Model &model, const std::string &mark) {
    // Copied field by field to avoid duplicating the nodes, the largest part. A model field that
    // is not listed here would silently be absent from the written file.
    tinygltf::Model shell;
    shell.accessors = model.accessors;
    shell.animations = model.animations;
    shell.buffers = model.buffers;
    shell.bufferViews = model.bufferViews;
    shell.materials = model.materials;
    shell.meshes = model.meshes;
    shell.nodes.emplace_back().name = mark;
    shell.textures = model.textures;
    shell.images = model.images;
    shell.skins = model.skins;
    shell.samplers = model.samplers;
    shell.cameras = model.cameras;
    shell.scenes = model.scenes;
    shell.lights = model.lights;
    shell.defaultScene = model.defaultScene;
    shell.extensionsUsed = model.extensionsUsed;
    shell.extensionsRequired = model.extensionsRequired;
    shell.asset = model.asset;
    shell.extras = model.extras;
    shell.extensions = model.extensions;
    return shell;
}

// The whole .glb through tinygltf, the buffer gathered into the model's one block.
bool tinygltf_glb(const Document &document, std::string &glb) {
    // Works on a copy, so the document's own buffer entry stays empty, as glb_head needs for its
    // search text.
    tinygltf::Model model = document.model();
    model.buffers[0].data = document.buffer_bytes();
    std::ostringstream out(std::ios::binary);
    tinygltf::TinyGLTF writer;
    if (!writer.WriteGltfSceneToStream(&model, out, false, true)) return false;
    glb = std::move(out).str();
    return true;
}

} // namespace

// On success, whole tells the caller what head contains. When false, it stops after the headers
// and JSON, and the caller must append write_bin's output if there is any; when true, it is the
// complete file and nothing may follow.
bool Document::glb_head(std::string &head, bool &whole) const {
    whole = false;
    // tinygltf writes the JSON with the model's buffer empty, so "byteLength":0, and no binary chunk; the
    // buffer's length goes in its place and the binary chunk is written from the views. The nodes, most
    // of a tile's JSON, are written directly in place of the one that stands in for them.
    // Quotes inside JSON strings are escaped, so these texts can only be the top-level entries.
    constexpr std::string_view kEmptyBuffer = "\"buffers\":[{\"byteLength\":0}]";
    const std::string mark = "ironquay nodes";
    const std::string marked_nodes = "\"nodes\":[{\"name\":\"" + mark + "\"}]";
    std::vector<std::pair<std::string_view, std::string>> replacements; // text, and what takes its place
    replacements.emplace_back(kEmptyBuffer, std::string(kEmptyBuffer));
    if (buffer_size_ > 0) replacements.back().second = "\"buffers\":[{\"byteLength\":" + std::to_string(buffer_size_) + "}]";
    std::string nodes = "\"nodes\":";
    std::string json;
    // If the nodes cannot be written directly, tinygltf serialises the full model and only the
    // buffer entry is replaced.
    if (!model_.nodes.empty() && append_nodes_json(model_.nodes, nodes)) {
        if (!tinygltf_json(without_nodes(model_, mark), json)) return false;
        replacements.emplace_back(marked_nodes, std::move(nodes));
    } else if (!tinygltf_json(model_, json)) {
        return false;
    }
    std::vector<std::pair<size_t, size_t>> found; // where each text is, by replacement
    for (size_t r = 0; r < replacements.size(); ++r) {
        const size_t at = json.find(replacements[r].first);
        // Should tinygltf format an entry differently from the expected text, the slower route
        // through it produces the complete file instead, and whole is set to match its success.
        if (at == std::string::npos) return whole = tinygltf_glb(*this, head);
        found.emplace_back(at, r);
    }
    // The loop below copies forward only, so the replacements must be in the order they occur in
    // the JSON, not the order they were added.
    std::sort(found.begin(), found.end());
    std::string content;
    content.reserve(json.size() + (replacements.size() > 1 ? replacements[1].second.size() : 0) + 24);
    size_t copied = 0;
    for (const auto &[at, r] : found) {
        // Appends the JSON between the previous replacement and this one, then the new text;
        // copied then skips the text that was replaced.
        content.append(json, copied, at - copied).append(replacements[r].second);
        copied = at + replacements[r].first.size();
    }
    content.append(json, copied, std::string::npos);
    // The JSON chunk must end on a 4-byte boundary and is padded with spaces, which keep it valid
    // JSON. 101 bytes get 3 spaces; the outer remainder turns 4 into 0 for a size that already
    // fits.
    content.append((4 - content.size() % 4) % 4, ' ');

    // A document without binary data gets no binary chunk at all. With 104 bytes of JSON and a
    // 17-byte buffer padded to 20, the total is 12 + 8 + 104 + 8 + 20 = 152.
    const size_t bin = buffer_size_ > 0 ? kChunkHeaderBytes + bin_chunk_size() : 0;
    const size_t total = kGlbHeaderBytes + kChunkHeaderBytes + content.size() + bin;
    if (total > std::numeric_limits<uint32_t>::max()) return false; // a .glb's length field is 32-bit
    head.clear();
    head.reserve(kGlbHeaderBytes + 2 * kChunkHeaderBytes + content.size());
    append_u32(head, kGlbMagic);
    append_u32(head, kGlbVersion);
    append_u32(head, uint32_t(total));
    append_u32(head, uint32_t(content.size()));
    append_u32(head, kJsonChunk);
    head.append(content);
    if (buffer_size_ > 0) {
        append_u32(head, uint32_t(bin_chunk_size()));
        append_u32(head, kBinChunk);
    }
    return true;
}

// Relies on view offsets that ascend without overlap, as add_view and finish assign them. Views of
// 10 bytes at 0 and 5 bytes at 12 are written as 10 bytes, 2 zeros, 5 bytes, then zeros up to the
// chunk's size.
template <typename Write> void Document::write_bin(Write &&write) const {
    size_t at = 0;
    for (const View &view : views_) {
        write(kZeros, view.offset - at);
        write(reinterpret_cast<const char *>(view.data.data()), view.data.size());
        at = view.offset + view.data.size();
    }
    write(kZeros, bin_chunk_size() - at);
}

bool Document::write_glb(std::ostream &out) {
    std::string error;
    // as_const selects the const overload; without it this function would call itself.
    return finish(error) && std::as_const(*this).write_glb(out);
}

bool Document::write_glb(const std::string &path, std::string &error) {
    if (!finish(error)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    return std::as_const(*this).write_glb(path, error);
}

bool Document::write_glb(std::ostream &out) const {
    // A const document cannot collect its futures, and writing now would embed empty images, so it
    // refuses until finish has run.
    if (!pending_.empty()) return false;
    std::string head;
    bool whole = false;
    if (!glb_head(head, whole)) return false;
    out.write(head.data(), std::streamsize(head.size()));
    if (!whole) write_bin([&out](const char *p, size_t n) { out.write(p, std::streamsize(n)); });
    // Write errors are not checked one by one; the stream remembers a failure, and its state is
    // the result.
    return bool(out);
}

bool Document::write_glb(const std::string &path, std::string &error) const {
    if (!pending_.empty()) {
        error = "cannot write " + path + ": its images are still being encoded";
        return false;
    }
    std::string bytes;
    bool whole = false;
    if (!glb_head(bytes, whole)) {
        error = "cannot write " + path + ": the document could not be encoded";
        return false;
    }
    if (!whole) {
        // The atomic writer takes one contiguous block, so the binary data is gathered behind the
        // head, with the space reserved once to avoid repeated copying.
        bytes.reserve(bytes.size() + bin_chunk_size());
        write_bin([&bytes](const char *p, size_t n) { bytes.append(p, n); });
    }
    std::string reason;
    if (write_file_atomically(path, bytes.data(), bytes.size(), reason)) return true;
    error = "cannot write " + path + ": " + reason;
    return false;
}

// A texture of -1 is tinygltf's value for none. The metallic factor is set to 0 explicitly because
// glTF's default is 1, which would make surfaces look like metal. alpha_mode has to be one of
// glTF's own words: OPAQUE, MASK or BLEND.
tinygltf::Material make_material(const std::string &name, const std::array<double, 4> &base_color, int texture,
                                 const std::string &alpha_mode, bool double_sided) {
    tinygltf::Material material;
    material.name = name;
    material.pbrMetallicRoughness.baseColorFactor.assign(base_color.begin(), base_color.end());
    material.pbrMetallicRoughness.baseColorTexture.index = texture;
    material.pbrMetallicRoughness.metallicFactor = 0.0;
    material.pbrMetallicRoughness.roughnessFactor = 1.0;
    material.alphaMode = alpha_mode;
    material.doubleSided = double_sided;
    return material;
}

} // namespace ironquay::gltf
