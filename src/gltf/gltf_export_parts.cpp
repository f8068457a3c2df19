/*
 * Turns engine arrays and images into glTF data. Coordinates are flattened into float streams and
 * added to the document, and the accessor indices kept in VertexStreams are later written into
 * primitives. Images go through TextureEmbedder, whose public overloads hand embed() two
 * callbacks, so that checking and encoding happen only for a name that has no image yet. The
 * texture map belongs to the export, so embedders built on the same export see one another's
 * results, remembered failures included.
 */
#include "gltf/gltf_export_parts.h"

#include "common/path_rules.h"

#include "png/png_writer.h"

#include <cctype>
#include <cmath>

using namespace godot;

namespace ironquay::gltf::parts {

namespace {

float finite(real_t v) { return std::isfinite(v) ? float(v) : 0.0f; }

} // namespace

// Each component is judged alone: (NaN, 2, inf) becomes (0, 2, 0).
gltf::Vec3 vec3(const Vector3 &v) { return {finite(v.x), finite(v.y), finite(v.z)}; }

std::vector<float> positions(const PackedVector3Array &values) {
    std::vector<float> out;
    out.reserve(size_t(values.size()) * 3);
    for (const Vector3 &v : values) {
        const gltf::Vec3 p = vec3(v);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<float> normals(const PackedVector3Array &values) {
    std::vector<float> out;
    out.reserve(size_t(values.size()) * 3);
    for (const Vector3 &v : values) {
        // The raw components are passed, not vec3(v), which would turn (NaN, 0, 1) into a
        // plausible (0, 0, 1) and hide the broken normal from the fallback.
        const gltf::Vec3 n = gltf::unit_or({float(v.x), float(v.y), float(v.z)}, {0.0f, 1.0f, 0.0f});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

std::vector<float> uvs(const PackedVector2Array &values) {
    std::vector<float> out;
    out.reserve(size_t(values.size()) * 2);
    for (const Vector2 &v : values) {
        out.push_back(finite(v.x));
        out.push_back(finite(v.y));
    }
    return out;
}

VertexStreams add_vertex_streams(gltf::Document &document, const PackedVector3Array &vertices,
                                 const PackedVector3Array &normal_values, const PackedVector2Array &uv_values) {
    VertexStreams streams;
    streams.count = size_t(vertices.size());
    // With no vertices nothing is added to the document and the three indices stay -1.
    if (streams.count == 0) return streams;
    streams.position = document.add_floats(positions(vertices), 3, true, true);
    // A missing array is left out by the same test, its size 0 never matching the non-zero count
    // here.
    if (normal_values.size() == vertices.size())
        streams.normal = document.add_floats(normals(normal_values), 3, false, true);
    if (uv_values.size() == vertices.size()) streams.uv = document.add_floats(uvs(uv_values), 2, false, true);
    return streams;
}

void set_attributes(tinygltf::Primitive &primitive, const VertexStreams &streams) {
    // Written without a check, unlike the other two, so the streams must come from a vertex array
    // that was not empty.
    primitive.attributes["POSITION"] = streams.position;
    if (streams.normal >= 0) primitive.attributes["NORMAL"] = streams.normal;
    if (streams.uv >= 0) primitive.attributes["TEXCOORD_0"] = streams.uv;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
}

int TextureEmbedder::embed(const std::string &key, int wrap_s, int wrap_t, std::vector<std::string> &warnings,
                          const std::function<std::string()> &problem,
                          const std::function<std::future<std::vector<uint8_t>>()> &encode) {
    const std::string name = archive_lookup_key(key);
    // A glTF texture pairs an image with a sampler, so the wrap modes are part of the key: repeat
    // both ways gives "name|10497|10497".
    const std::string texture_key = name + "|" + std::to_string(wrap_s) + "|" + std::to_string(wrap_t);
    const auto known = textures_.find(texture_key);
    // A remembered -1 returns here too, which keeps a failing texture from warning again for the
    // same wrap modes.
    if (known != textures_.end()) return known->second;
    // One image per name, however many samplers use it.
    int image_index = -1;
    for (const auto &[other, texture] : textures_) {
        // The "|" in the prefix keeps the name "a" from matching "ab|...". Failed entries are
        // skipped because -1 is no index into the model's textures.
        if (texture >= 0 && other.compare(0, name.size() + 1, name + "|") == 0) {
            image_index = document_.model().textures[size_t(texture)].source;
            break;
        }
    }
    if (image_index < 0) {
        const std::string error = problem();
        if (!error.empty()) {
            warnings.push_back("texture " + key + " cannot be embedded: " + error);
            textures_[texture_key] = -1;
            return -1;
        }
        // The image is named from key, not from the lookup form of it used for matching.
        image_index = document_.add_png(encode(), stem_of(key));
    }
    const int texture = document_.add_texture(image_index, document_.add_sampler(wrap_s, wrap_t));
    textures_[texture_key] = texture;
    return texture;
}

int TextureEmbedder::texture(const std::string &key, const Ref<Image> &image, int wrap_s, int wrap_t,
                             std::vector<std::string> &warnings) {
    // Returns before embed(), so nothing is remembered or warned about, and a later call with a
    // real image under this key can still embed it.
    if (image.is_null()) return -1;
    return embed(
        key, wrap_s, wrap_t, warnings, [&image] { return png::png_problem(image); },
        [&image] {
            // The inner lambda holds its own Ref, because the encoding may outlast this call; the
            // outer one may capture by reference, as embed() runs it before returning.
            return beside([image] {
                std::string error;
                return png::encode_png(image, error);
            });
        });
}

int TextureEmbedder::texture(const std::string &key, std::future<std::vector<uint8_t>> png, const std::string &problem,
                             int wrap_s, int wrap_t, std::vector<std::string> &warnings) {
    // The future can be moved out because embed() calls encode() at most once. When it is not
    // called, png is dropped unread, and a future from std::async then waits for its task to end.
    return embed(
        key, wrap_s, wrap_t, warnings, [&problem] { return problem; }, [&png] { return std::move(png); });
}

std::string stem_of(const std::string &name) {
    const size_t slash = name.find_last_of("/\\");
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    // Only the last extension goes, "a.b.png" giving "a.b", and a name whose only dot comes first,
    // such as ".png", is kept whole.
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    return file;
}

tinygltf::Node placement_node(const std::string &model, const gltf::Vec3 &position, const gltf::Quat &rotation,
                              float scale) {
    tinygltf::Node node;
    const size_t slash = model.find_last_of("/\\");
    // The node's name keeps its extension, unlike stem_of(), while the extras hold the full path.
    node.name = slash == std::string::npos ? model : model.substr(slash + 1);
    node.translation.assign(position.begin(), position.end());
    node.rotation.assign(rotation.begin(), rotation.end());
    // Only NaN and infinity fall back to 1; zero and negative scales pass through.
    const double s = std::isfinite(scale) ? scale : 1.0;
    node.scale = {s, s, s};
    tinygltf::Value::Object extras;
    extras["model"] = tinygltf::Value(model);
    node.extras = tinygltf::Value(extras);
    return node;
}

} // namespace ironquay::gltf::parts
