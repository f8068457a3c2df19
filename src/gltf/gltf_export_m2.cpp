// Models: a primitive per batch over the model's vertex streams; animated, a primitive per skinned surface
// with the bones as nodes, a skin and the default sequence as an animation.
#include "gltf/gltf_export_parts.h"

#include "common/engine_text.h"
#include "mesh/model_mesh.h"

#include <cmath>
#include <map>
#include <set>

using namespace godot;

namespace ironquay::gltf {

namespace {

using namespace parts;

// The materials of the batches: one per (render material, texture), with the texture embedded once.
class Materials {
public:
    Materials(const Dictionary &model, TextureFinder &textures, GltfExport &out)
        : model_(model), finder_(textures), embedder_(out), document_(out.document), warnings_(out.warnings) {}

    int of(const Dictionary &batch) {
        const int64_t material_id = int_of(batch, "material_id");
        const int64_t texture = ironquay::batch_texture(model_, batch);
        const auto key = std::make_pair(material_id, texture);
        const auto known = cache_.find(key);
        if (known != cache_.end()) return known->second;

        const Array materials = model_.get("materials", Array());
        const Dictionary render = material_id >= 0 && material_id < materials.size() ? Dictionary(materials[material_id])
                                                                                    : Dictionary();
        const int64_t flags = int_of(render, "flags", 0), blend = int_of(render, "blend_mode", 0);
        int gltf_texture = -1;
        std::string name = "material " + std::to_string(material_id);
        if (texture >= 0) {
            const PackedStringArray names = model_.get("textures", PackedStringArray());
            const PackedInt32Array types = model_.get("texture_types", PackedInt32Array());
            const PackedInt32Array texture_flags = model_.get("texture_flags", PackedInt32Array());
            const std::string file = utf8_of(names[texture]);
            if (file.empty()) {
                const int64_t type = texture < types.size() ? types[texture] : -1;
                if (runtime_warned_.insert(texture).second) {
                    warnings_.push_back("texture " + std::to_string(texture) + " is supplied by the game at run time (type " +
                                        std::to_string(type) + "); left untextured");
                }
            } else {
                const Ref<Image> image = finder_.image(names[texture]);
                for (std::string &w : finder_.take_warnings()) warnings_.push_back(std::move(w));
                // Texture flags: 1 repeats across u, 2 across v; otherwise the edge pixels stretch.
                const int64_t wrap = texture < texture_flags.size() ? texture_flags[texture] : 0;
                gltf_texture = embedder_.texture(file, image,
                                                 (wrap & 1) ? TINYGLTF_TEXTURE_WRAP_REPEAT : TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE,
                                                 (wrap & 2) ? TINYGLTF_TEXTURE_WRAP_REPEAT : TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE,
                                                 warnings_);
                name = stem_of(file);
            }
        }
        // Blend modes: 0 opaque, 1 alpha-keyed, anything above blends. Render flag 4 draws both sides.
        const char *alpha = blend == 0 ? "OPAQUE" : blend == 1 ? "MASK" : "BLEND";
        const int index = document_.add_material(
            gltf::make_material(name, {1.0, 1.0, 1.0, 1.0}, gltf_texture, alpha, (flags & 4) != 0));
        cache_[key] = index;
        return index;
    }

private:
    Dictionary model_;
    TextureFinder &finder_;
    parts::TextureEmbedder embedder_;
    gltf::Document &document_;
    std::vector<std::string> &warnings_;
    std::map<std::pair<int64_t, int64_t>, int> cache_;
    std::set<int64_t> runtime_warned_;
};

int static_mesh(const Dictionary &model, const std::string &name, Materials &materials, GltfExport &out,
                std::string &error) {
    gltf::Document &document = out.document;
    const PackedVector3Array vertices = model.get("vertices", PackedVector3Array());
    const Array batches = model.get("batches", Array());
    // The triangles first: a model with nothing to draw (its skin missing or cut) writes nothing at all.
    std::vector<std::vector<uint32_t>> triangles(size_t(batches.size()));
    bool drawn = false;
    for (int64_t b = 0; b < batches.size(); ++b) {
        triangles[size_t(b)] = gltf_triangles(ironquay::build_model_batch(model, Dictionary(batches[b])));
        drawn = drawn || !triangles[size_t(b)].empty();
    }
    const VertexStreams streams = drawn ? add_vertex_streams(document, vertices, model.get("normals", PackedVector3Array()),
                                                             model.get("uvs", PackedVector2Array()))
                                        : VertexStreams{};

    tinygltf::Mesh mesh;
    mesh.name = name;
    for (int64_t b = 0; b < batches.size(); ++b) {
        if (triangles[size_t(b)].empty()) {
            out.warnings.push_back("batch " + std::to_string(b) + " has no triangle within the model; left out");
            continue;
        }
        tinygltf::Primitive primitive;
        set_attributes(primitive, streams);
        primitive.indices = document.add_indices(triangles[size_t(b)], streams.count);
        primitive.material = materials.of(Dictionary(batches[b]));
        mesh.primitives.push_back(std::move(primitive));
    }
    if (mesh.primitives.empty()) {
        error = "the model has nothing to draw (no batch with triangles)";
        return -1;
    }
    return document.add_mesh(std::move(mesh));
}

bool export_static(const Dictionary &model, const std::string &name, Materials &materials, GltfExport &out,
                   std::string &error) {
    const int mesh = static_mesh(model, name, materials, out, error);
    if (mesh < 0) return false;
    tinygltf::Node node;
    node.name = name;
    node.mesh = mesh;
    out.document.add_node(std::move(node));
    return true;
}

// Each bone's parent, or -1 where the stored parent is out of range or would close a loop (glTF nodes
// form trees).
std::vector<int64_t> bone_parents(const Array &bones) {
    const int64_t n = bones.size();
    std::vector<int64_t> parent(size_t(n), -1);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t p = int_of(Dictionary(bones[i]), "parent");
        if (p >= 0 && p < n && p != i) parent[size_t(i)] = p;
    }
    // Walk up from each bone; a walk that comes back to a bone it passed cuts the link that closed it.
    std::vector<int> state(size_t(n), 0); // 0 unvisited, 1 on the current walk, 2 known to reach a root
    for (int64_t i = 0; i < n; ++i) {
        std::vector<int64_t> walk;
        int64_t at = i;
        while (at >= 0 && state[size_t(at)] == 0) {
            state[size_t(at)] = 1;
            walk.push_back(at);
            at = parent[size_t(at)];
        }
        if (at >= 0 && state[size_t(at)] == 1) parent[size_t(walk.back())] = -1;
        for (int64_t w : walk) state[size_t(w)] = 2;
    }
    return parent;
}

struct Track {
    std::vector<float> times;
    std::vector<float> values;
};

// A bone track's keys with times strictly increasing and non-negative, as glTF samplers need; a key that
// breaks the order, or whose value is not finite, is dropped. `value_of(k)` gives key k's value.
template <typename ValueOf>
Track track_of(const Dictionary &keys, int64_t value_count, const ValueOf &value_of) {
    Track track;
    const PackedFloat32Array times = keys.get("times", PackedFloat32Array());
    const int64_t n = std::min<int64_t>(times.size(), value_count);
    for (int64_t k = 0; k < n; ++k) {
        const float t = times[k];
        if (!std::isfinite(t) || t < 0.0f || (!track.times.empty() && t <= track.times.back())) continue;
        const std::vector<float> v = value_of(k);
        bool finite = true;
        for (float c : v) finite = finite && std::isfinite(c);
        if (!finite) continue;
        track.times.push_back(t);
        track.values.insert(track.values.end(), v.begin(), v.end());
    }
    return track;
}

// The bones as nodes under one skeleton node, each at its pivot relative to its parent's.
struct Skeleton {
    std::vector<gltf::Vec3> pivot, offset; // per bone: in the model, and from its parent's pivot
    std::vector<int> bone_node;            // per bone: its node
    int skeleton = -1;                     // the node above every root bone
};

Skeleton add_skeleton(gltf::Document &document, const Array &bones) {
    const size_t bone_count = size_t(bones.size());
    Skeleton out;
    const std::vector<int64_t> parent = bone_parents(bones);
    out.pivot.resize(bone_count);
    out.offset.resize(bone_count);
    for (size_t i = 0; i < bone_count; ++i) out.pivot[i] = vec3(Dictionary(bones[int64_t(i)]).get("pivot", Vector3()));
    for (size_t i = 0; i < bone_count; ++i) {
        const gltf::Vec3 base = parent[i] >= 0 ? out.pivot[size_t(parent[i])] : gltf::Vec3{0, 0, 0};
        out.offset[i] = {out.pivot[i][0] - base[0], out.pivot[i][1] - base[1], out.pivot[i][2] - base[2]};
    }
    out.bone_node.assign(bone_count, -1);
    // Parents first, so a child can be attached as it is added.
    std::vector<std::vector<size_t>> children(bone_count);
    std::vector<size_t> order;
    for (size_t i = 0; i < bone_count; ++i) {
        if (parent[i] >= 0) children[size_t(parent[i])].push_back(i);
        else order.push_back(i);
    }
    for (size_t k = 0; k < order.size(); ++k) {
        for (size_t c : children[order[k]]) order.push_back(c);
    }
    // One skeleton node above every root bone: glTF wants a skin's joints to share a root, and a model
    // may have several bones without a parent.
    tinygltf::Node skeleton_node;
    skeleton_node.name = "skeleton";
    out.skeleton = document.add_node(std::move(skeleton_node));
    for (size_t i : order) {
        tinygltf::Node node;
        node.name = "bone " + std::to_string(i);
        node.translation.assign(out.offset[i].begin(), out.offset[i].end());
        out.bone_node[i] =
            document.add_node(std::move(node), parent[i] >= 0 ? out.bone_node[size_t(parent[i])] : out.skeleton);
    }
    return out;
}

// Bind pose: every bone at its pivot, unrotated, so its inverse bind matrix moves the pivot to the origin.
void add_skin(gltf::Document &document, const std::string &name, const Skeleton &skeleton) {
    std::vector<float> inverse_bind;
    for (const gltf::Vec3 &pivot : skeleton.pivot) {
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -pivot[0], -pivot[1], -pivot[2], 1};
        inverse_bind.insert(inverse_bind.end(), m, m + 16);
    }
    tinygltf::Skin skin;
    skin.name = name;
    skin.inverseBindMatrices = document.add_floats(inverse_bind, 16, false, false);
    skin.joints = skeleton.bone_node;
    skin.skeleton = skeleton.skeleton;
    document.model().skins.push_back(skin);
}

// A skinned surface's corners in glTF's turning order, each corner carried whole.
struct SkinnedCorners {
    std::vector<float> position, normal, uv, weights;
    std::vector<uint16_t> joints;
    bool has_normals = false, has_uvs = false;
};

// glTF wants each influencing joint once, weights summing to one, and joint 0 in unused slots.
void add_influences(const ironquay::MeshSurface &skinned, uint32_t corner, size_t bone_count, SkinnedCorners &out) {
    uint16_t joint[4] = {0, 0, 0, 0};
    float weight[4] = {0, 0, 0, 0};
    float total = 0.0f;
    int used = 0;
    for (int k = 0; k < 4; ++k) {
        const int64_t bone = skinned.bones[corner * 4 + k];
        const float w = skinned.weights[corner * 4 + k];
        if (bone < 0 || bone >= int64_t(bone_count) || !(w > 0.0f) || !std::isfinite(w)) continue;
        int slot = 0;
        while (slot < used && joint[slot] != uint16_t(bone)) ++slot;
        if (slot == used) joint[used++] = uint16_t(bone);
        weight[slot] += w;
        total += w;
    }
    if (used == 0) {
        weight[0] = 1.0f; // an unweighted corner follows the first bone
    } else {
        for (float &w : weight) w /= total;
    }
    out.joints.insert(out.joints.end(), joint, joint + 4);
    out.weights.insert(out.weights.end(), weight, weight + 4);
}

SkinnedCorners skinned_corners(const ironquay::MeshSurface &skinned, size_t bone_count) {
    SkinnedCorners out;
    const int64_t n = skinned.vertices.size();
    out.has_normals = skinned.normals.size() == n;
    out.has_uvs = skinned.uvs.size() == n;
    for (const uint32_t corner : gltf_triangles(skinned)) {
        const gltf::Vec3 p = vec3(skinned.vertices[corner]);
        out.position.insert(out.position.end(), p.begin(), p.end());
        if (out.has_normals) {
            const Vector3 v = skinned.normals[corner];
            const gltf::Vec3 unit = gltf::unit_or({float(v.x), float(v.y), float(v.z)}, {0, 1, 0});
            out.normal.insert(out.normal.end(), unit.begin(), unit.end());
        }
        if (out.has_uvs) {
            const Vector2 v = skinned.uvs[corner];
            out.uv.push_back(std::isfinite(v.x) ? float(v.x) : 0.0f);
            out.uv.push_back(std::isfinite(v.y) ? float(v.y) : 0.0f);
        }
        add_influences(skinned, corner, bone_count, out);
    }
    return out;
}

// A primitive per skinned surface; a surface without a whole skinned triangle is left out, saying so.
tinygltf::Mesh skinned_mesh(const Array &surfaces, const std::string &name, size_t bone_count, Materials &materials,
                            GltfExport &out) {
    gltf::Document &document = out.document;
    tinygltf::Mesh mesh;
    mesh.name = name;
    for (int64_t s = 0; s < surfaces.size(); ++s) {
        const Dictionary surface = surfaces[s];
        // The engine's surface: bad influences already cleared, the rest summing to one.
        const ironquay::MeshSurface skinned = ironquay::build_skinned_surface(surface, int64_t(bone_count));
        if (skinned.is_empty()) {
            out.warnings.push_back("skinned surface " + std::to_string(s) + " has no whole skinned triangle; left out");
            continue;
        }
        const SkinnedCorners corners = skinned_corners(skinned, bone_count);
        tinygltf::Primitive primitive;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        primitive.attributes["POSITION"] = document.add_floats(corners.position, 3, true, true);
        if (corners.has_normals) primitive.attributes["NORMAL"] = document.add_floats(corners.normal, 3, false, true);
        if (corners.has_uvs) primitive.attributes["TEXCOORD_0"] = document.add_floats(corners.uv, 2, false, true);
        primitive.attributes["JOINTS_0"] = document.add_joints(corners.joints, bone_count);
        primitive.attributes["WEIGHTS_0"] = document.add_floats(corners.weights, 4, false, true);
        primitive.material = materials.of(surface);
        mesh.primitives.push_back(std::move(primitive));
    }
    return mesh;
}

void add_channel(gltf::Document &document, tinygltf::Animation &animation, int node, const Track &track,
                 int components, const char *target) {
    if (track.times.empty()) return;
    tinygltf::AnimationSampler sampler;
    sampler.input = document.add_floats(track.times, 1, true, false);
    sampler.output = document.add_floats(track.values, components, false, false);
    sampler.interpolation = "LINEAR";
    animation.samplers.push_back(sampler);
    tinygltf::AnimationChannel channel;
    channel.sampler = int(animation.samplers.size()) - 1;
    channel.target_node = node;
    channel.target_path = target;
    animation.channels.push_back(channel);
}

// The default sequence: every bone track with keys becomes a channel. A channel's translation replaces
// the node's, so the pivot offset is added to each key; scales come in the file's axis order and are
// put in the engine's (x, z, y).
void add_default_animation(const Dictionary &model, const Array &bones, const Skeleton &skeleton, GltfExport &out) {
    gltf::Document &document = out.document;
    tinygltf::Animation animation;
    const int64_t sequence = int_of(model, "animation_sequence_index");
    animation.name = "sequence " + std::to_string(sequence) + " (animation " + std::to_string(int_of(model, "animation_id")) + ")";
    for (size_t i = 0; i < skeleton.bone_node.size(); ++i) {
        const Dictionary bone = bones[int64_t(i)];
        const int node = skeleton.bone_node[i];
        const gltf::Vec3 &offset = skeleton.offset[i];
        const Dictionary translation = bone.get("translation", Dictionary());
        const PackedVector3Array moves = translation.get("values", PackedVector3Array());
        add_channel(document, animation, node,
                    track_of(translation, moves.size(),
                             [&](int64_t k) {
                                 const Vector3 t = moves[k];
                                 return std::vector<float>{float(t.x) + offset[0], float(t.y) + offset[1],
                                                           float(t.z) + offset[2]};
                             }),
                    3, "translation");
        const Dictionary rotation = bone.get("rotation", Dictionary());
        const PackedVector4Array turns = rotation.get("values", PackedVector4Array());
        add_channel(document, animation, node,
                    track_of(rotation, turns.size(),
                             [&](int64_t k) {
                                 const Vector4 q = turns[k];
                                 const gltf::Quat u = gltf::unit_quat({float(q.x), float(q.y), float(q.z), float(q.w)});
                                 return std::vector<float>(u.begin(), u.end());
                             }),
                    4, "rotation");
        const Dictionary scale = bone.get("scale", Dictionary());
        const PackedVector3Array sizes = scale.get("values", PackedVector3Array());
        add_channel(document, animation, node,
                    track_of(scale, sizes.size(),
                             [&](int64_t k) {
                                 const Vector3 v = sizes[k];
                                 return std::vector<float>{float(v.x), float(v.z), float(v.y)};
                             }),
                    3, "scale");
    }
    if (animation.channels.empty()) {
        out.warnings.push_back("the default sequence has no keys; the skeleton stands still");
    } else {
        document.model().animations.push_back(std::move(animation));
    }
}

// The skeleton, its skin, the skinned mesh on a node of its own, and the default sequence.
bool export_animated(const Dictionary &model, const std::string &name, Materials &materials, GltfExport &out,
                     std::string &error) {
    gltf::Document &document = out.document;
    const Array bones = model.get("bones", Array());
    if (bones.size() > 65536) {
        error = "the model has more bones than glTF joints can number: " + std::to_string(bones.size());
        return false;
    }
    const Skeleton skeleton = add_skeleton(document, bones);
    add_skin(document, name, skeleton);
    tinygltf::Mesh mesh =
        skinned_mesh(model.get("animated_surfaces", Array()), name, size_t(bones.size()), materials, out);
    if (mesh.primitives.empty()) {
        error = "the model has nothing to draw (no skinned surface with triangles)";
        return false;
    }
    // A skinned mesh's node sits at the scene's root without a transform of its own: the joints place it.
    tinygltf::Node node;
    node.name = name;
    node.mesh = document.add_mesh(std::move(mesh));
    node.skin = 0;
    document.add_node(std::move(node));
    add_default_animation(model, bones, skeleton, out);
    return true;
}

} // namespace

bool export_m2(const Dictionary &model, bool animated, const std::string &name, TextureFinder &textures,
               GltfExport &out, std::string &error) {
    if (model.is_empty()) {
        error = "nothing was read from the model";
        return false;
    }
    Materials materials(model, textures, out);
    if (animated && (Array(model.get("bones", Array())).is_empty() || Array(model.get("animated_surfaces", Array())).is_empty())) {
        // Nothing to pose: the model as it stands is still worth having.
        out.warnings.push_back("the model has no bones or skinned surfaces; exported without a skeleton");
        animated = false;
    }
    return animated ? export_animated(model, name, materials, out, error)
                    : export_static(model, name, materials, out, error);
}

int add_m2_mesh(const Dictionary &model, const std::string &name, TextureFinder &textures, GltfExport &out,
                std::string &error) {
    if (model.is_empty()) {
        error = "nothing was read from the model";
        return -1;
    }
    Materials materials(model, textures, out);
    return static_mesh(model, name, materials, out, error);
}

} // namespace ironquay::gltf
