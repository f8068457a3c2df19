#pragma once
// Pieces the three exporters share: engine arrays as float streams, textures embedded once, placements.
#include "gltf/gltf_export.h"
#include "mesh/dictionary_values.h"
#include "mesh/mesh_surface.h"

#include <functional>
#include <future>
#include <map>
#include <system_error>

namespace ironquay::gltf::parts {

// Positions as floats, a value that is not finite becoming 0 (a glTF accessor may hold no NaN).
std::vector<float> positions(const godot::PackedVector3Array &values);
// Unit normals; a zero or broken normal points up.
std::vector<float> normals(const godot::PackedVector3Array &values);
std::vector<float> uvs(const godot::PackedVector2Array &values);

using ironquay::int_of;

// A surface's triangles for glTF, whose front faces turn counter-clockwise where the engine's turn
// clockwise.
inline std::vector<uint32_t> gltf_triangles(const ironquay::MeshSurface &surface) {
    return ironquay::reversed_winding(surface.indices);
}

// The vertex attributes of a primitive over the given streams; a stream whose count differs from the
// positions' is left out.
struct VertexStreams {
    int position = -1, normal = -1, uv = -1;
    size_t count = 0;
};
VertexStreams add_vertex_streams(gltf::Document &document, const godot::PackedVector3Array &vertices,
                                 const godot::PackedVector3Array &normal_values,
                                 const godot::PackedVector2Array &uv_values);
void set_attributes(tinygltf::Primitive &primitive, const VertexStreams &streams);

// The glTF texture of a decoded image, embedded as PNG once per name (in any letter case and either
// separator) into the export's document, its textures shared by every embedder of the export.
class TextureEmbedder {
public:
    explicit TextureEmbedder(GltfExport &out) : document_(out.document), textures_(out.textures) {}
    // -1 when the image is null or cannot be encoded.
    int texture(const std::string &key, const godot::Ref<godot::Image> &image, int wrap_s, int wrap_t,
                std::vector<std::string> &warnings);
    // The same with the image's PNG being encoded by the caller, `problem` saying why it cannot be (as
    // png_problem says); unused when the name's image is embedded already.
    int texture(const std::string &key, std::future<std::vector<uint8_t>> png, const std::string &problem,
                int wrap_s, int wrap_t, std::vector<std::string> &warnings);

private:
    // encode() gives the PNG being encoded when the name has no image yet; problem() first says why it
    // cannot be.
    int embed(const std::string &key, int wrap_s, int wrap_t, std::vector<std::string> &warnings,
              const std::function<std::string()> &problem,
              const std::function<std::future<std::vector<uint8_t>>()> &encode);

    gltf::Document &document_;
    std::map<std::string, int> &textures_;
};

// fn() on a thread of its own, or in line when no thread can be started. Images are encoded so, beside the
// export that embeds them: they count their references atomically and are only read.
template <typename Fn> auto beside(Fn fn) -> std::future<decltype(fn())> {
    try {
        return std::async(std::launch::async, fn); // a copy: fn stays whole for the fallback
    } catch (const std::system_error &) {
        std::promise<decltype(fn())> done;
        done.set_value(fn());
        return done.get_future();
    }
}

// The last path component of a stored name (either separator), without its extension.
std::string stem_of(const std::string &name);

// An empty node standing for a placed model or world object: named after it, with the model's stored name
// in its extras.
tinygltf::Node placement_node(const std::string &model, const gltf::Vec3 &position, const gltf::Quat &rotation,
                              float scale);

gltf::Vec3 vec3(const godot::Vector3 &v);

} // namespace ironquay::gltf::parts
