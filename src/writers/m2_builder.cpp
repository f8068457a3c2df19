/*
 * Turns plain records describing an M2 model and its skin into the two files' bytes, and generates
 * a sample pair from a few counts. Both build() methods reserve a zeroed header, append one table
 * after another, and patch each table's count and offset into the header once its place is known.
 * Data a record points to, such as track keys and texture names, goes into the output while the
 * records collect in a separate writer, so every table stays contiguous. The sample generator
 * fills those same records, keeping the model's lookup tables and the skin's batches in step.
 */
#include "writers/m2_builder.h"

#include "writers/byte_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ironquay::writers {

namespace {

// Appends blocks after the header and hands back where each went.
class Layout {
public:
    explicit Layout(size_t header_size) { out.zeros(header_size); }

    // count is the number of elements, not bytes, and it alone decides whether a block is stored:
    // zero writes nothing and yields a 0, 0 reference.
    RawRef place(const std::vector<uint8_t> &bytes, uint32_t count) {
        if (count == 0) return RawRef{};
        while (out.size() % 4) out.u8(0);
        // Taken after padding and before the append, so it points at the first data byte: a
        // 313-byte output is padded to 316 and the block starts there.
        const RawRef ref{count, uint32_t(out.size())};
        out.append(bytes);
        return ref;
    }
    template <typename T>
    RawRef place_u16s(const std::vector<T> &values) {
        ByteWriter w;
        for (T v : values) w.u16(uint16_t(v));
        return place(w.bytes, uint32_t(values.size()));
    }
    void set_ref(size_t at, RawRef ref) { patch_ref(out.bytes, at, ref.count, ref.offset); }

    ByteWriter out;
};

void put_ref(ByteWriter &w, RawRef ref) { w.u32(ref.count).u32(ref.offset); }

// Lays out a track's key arrays and returns its 20-byte block.
std::vector<uint8_t> place_track(Layout &layout, const M2Track &track) {
    ByteWriter times_refs, values_refs;
    // A sequence without keys or overrides still adds a 0, 0 pair to both lists, which keeps entry
    // i belonging to sequence i.
    for (const M2Track::Keys &k : track.sequences) {
        ByteWriter times;
        for (uint32_t t : k.times) times.u32(t);
        RawRef t = layout.place(times.bytes, uint32_t(k.times.size()));
        RawRef v = layout.place(k.values, k.value_count);
        // An override replaces only the stored reference; the real keys have already been placed
        // and stay in the output.
        put_ref(times_refs, k.times_ref.value_or(t));
        put_ref(values_refs, k.values_ref.value_or(v));
    }
    const uint32_t n = uint32_t(track.sequences.size());
    ByteWriter block;
    block.u16(track.interpolation).i16(track.global_sequence);
    // The two reference lists follow the keys they point to. The block itself, 2 + 2 + 8 + 8
    // bytes, is returned instead of placed, because callers embed it in their own records.
    put_ref(block, layout.place(times_refs.bytes, n));
    put_ref(block, layout.place(values_refs.bytes, n));
    return block.bytes;
}

void put_vec3(ByteWriter &w, const std::array<float, 3> &v) { w.f32(v[0]).f32(v[1]).f32(v[2]); }

} // namespace

// Fills any gap with empty sequences: asking for sequence 3 of an empty track creates 0 to 3. The
// reference is good only until a later call grows the list.
M2Track::Keys &M2Track::keys(size_t sequence) {
    if (sequences.size() <= sequence) sequences.resize(sequence + 1);
    return sequences[sequence];
}

// Keys keep the order of the calls; nothing sorts them by time. One call adds one time, 12 value
// bytes and one to value_count, so the two stored counts agree.
M2Track &M2Track::vec3(size_t sequence, uint32_t time, float x, float y, float z) {
    Keys &k = keys(sequence);
    ByteWriter w;
    w.f32(x).f32(y).f32(z);
    k.times.push_back(time);
    k.values.insert(k.values.end(), w.bytes.begin(), w.bytes.end());
    ++k.value_count;
    return *this;
}

M2Track &M2Track::short_value(size_t sequence, uint32_t time, int16_t v) {
    Keys &k = keys(sequence);
    ByteWriter w;
    w.i16(v);
    k.times.push_back(time);
    k.values.insert(k.values.end(), w.bytes.begin(), w.bytes.end());
    ++k.value_count;
    return *this;
}

M2Track &M2Track::packed_quat(size_t sequence, uint32_t time, uint16_t x, uint16_t y, uint16_t z, uint16_t w) {
    Keys &k = keys(sequence);
    ByteWriter b;
    b.u16(x).u16(y).u16(z).u16(w);
    k.times.push_back(time);
    k.values.insert(k.values.end(), b.bytes.begin(), b.bytes.end());
    ++k.value_count;
    return *this;
}

// Maps -1..1 onto 1..65535 with 0 at 32768, rounding to nearest; 0.7071 gives 55938. Values beyond
// the range are clamped so that the narrowing cast cannot wrap.
uint16_t pack_quat_component(float c) {
    const long v = std::lround(double(c) * 32767.0 + 32768.0);
    return uint16_t(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

M2Track &M2Track::quat(size_t sequence, uint32_t time, float x, float y, float z, float w) {
    return packed_quat(sequence, time, pack_quat_component(x), pack_quat_component(y), pack_quat_component(z),
                       pack_quat_component(w));
}

M2Track &M2Track::z_rotation(size_t sequence, uint32_t time, float degrees) {
    // A quaternion holds the half angle, hence 360 and not 180 in the divisor: 90 degrees gives
    // sin and cos of 45 degrees, both about 0.7071.
    const double half = double(degrees) * 3.14159265358979323846 / 360.0;
    return quat(sequence, time, 0, 0, float(std::sin(half)), float(std::cos(half)));
}

std::vector<uint8_t> M2File::build() const {
    Layout layout(312);
    layout.out.patch_u32(0, 0x3032444D);
    layout.out.patch_u32(16, flags);

    {
        ByteWriter w;
        for (const M2SequenceSpec &s : sequences) {
            w.u16(s.id).u16(s.variation).u32(s.duration).zeros(54).u16(s.alias_next);
        }
        layout.set_ref(m2_ref::kSequences, layout.place(w.bytes, uint32_t(sequences.size())));
    }
    {
        ByteWriter w;
        for (const M2BoneSpec &b : bones) {
            // The three tracks must be laid out before w is placed: their keys go straight to the
            // output, and only the 20-byte blocks join the bone's 88-byte record.
            const auto t = place_track(layout, b.translation);
            const auto r = place_track(layout, b.rotation);
            const auto s = place_track(layout, b.scale);
            w.i32(b.id).u32(b.flags).u16(b.parent).zeros(6).append(t).append(r).append(s);
            put_vec3(w, b.pivot);
        }
        layout.set_ref(m2_ref::kBones, layout.place(w.bytes, uint32_t(bones.size())));
    }
    {
        ByteWriter w;
        for (const M2VertexSpec &v : vertices) {
            put_vec3(w, v.position);
            for (uint8_t x : v.weights) w.u8(x);
            for (uint8_t x : v.bones) w.u8(x);
            put_vec3(w, v.normal);
            w.f32(v.uv[0]).f32(v.uv[1]).f32(v.uv2[0]).f32(v.uv2[1]);
        }
        layout.set_ref(m2_ref::kVertices, layout.place(w.bytes, uint32_t(vertices.size())));
    }
    {
        ByteWriter w;
        for (const M2ColorSpec &c : colors) {
            const auto color = place_track(layout, c.color);
            const auto alpha = place_track(layout, c.alpha);
            w.append(color).append(alpha);
        }
        layout.set_ref(m2_ref::kColors, layout.place(w.bytes, uint32_t(colors.size())));
    }
    {
        ByteWriter w;
        for (const M2TextureSpec &t : textures) {
            std::vector<uint8_t> name(t.name.begin(), t.name.end());
            // An empty name is still one byte long with terminate set; without it nothing is
            // stored and the reference is 0, 0.
            if (t.terminate) name.push_back(0);
            const RawRef ref = layout.place(name, uint32_t(name.size()));
            w.u32(t.type).u32(t.flags);
            put_ref(w, ref);
        }
        layout.set_ref(m2_ref::kTextures, layout.place(w.bytes, uint32_t(textures.size())));
    }
    {
        ByteWriter w;
        for (const M2Track &t : texture_weights) w.append(place_track(layout, t));
        layout.set_ref(m2_ref::kTextureWeights, layout.place(w.bytes, uint32_t(texture_weights.size())));
    }
    {
        ByteWriter w;
        for (const M2TextureTransformSpec &t : texture_transforms) {
            const auto tr = place_track(layout, t.translation);
            const auto r = place_track(layout, t.rotation);
            const auto s = place_track(layout, t.scale);
            w.append(tr).append(r).append(s);
        }
        layout.set_ref(m2_ref::kTextureTransforms, layout.place(w.bytes, uint32_t(texture_transforms.size())));
    }
    {
        ByteWriter w;
        for (const M2MaterialSpec &m : materials) w.u16(m.flags).u16(m.blend_mode);
        layout.set_ref(m2_ref::kMaterials, layout.place(w.bytes, uint32_t(materials.size())));
    }
    layout.set_ref(m2_ref::kBoneLookup, layout.place_u16s(bone_lookup));
    layout.set_ref(m2_ref::kTextureLookup, layout.place_u16s(texture_lookup));
    layout.set_ref(m2_ref::kTextureCoordLookup, layout.place_u16s(texture_coord_lookup));
    layout.set_ref(m2_ref::kTextureWeightLookup, layout.place_u16s(texture_weight_lookup));
    layout.set_ref(m2_ref::kTextureTransformLookup, layout.place_u16s(texture_transform_lookup));
    layout.set_ref(m2_ref::kTextureCombinerLookup, layout.place_u16s(texture_combiner_lookup));
    return layout.out.bytes;
}

SkinFile SkinFile::single_batch(uint16_t vertex_count, std::vector<uint16_t> triangles) {
    SkinFile s;
    for (uint16_t i = 0; i < vertex_count; ++i) s.vertex_lookup.push_back(i);
    M2SubmeshSpec sub;
    // Read before the move below, which hands the contents to the skin.
    sub.index_count = uint16_t(triangles.size());
    s.triangles = std::move(triangles);
    s.submeshes.push_back(sub);
    s.batches.push_back(M2BatchSpec{});
    return s;
}

std::vector<uint8_t> SkinFile::build() const {
    Layout layout(48);
    layout.out.patch_u32(0, 0x4E494B53);
    layout.set_ref(skin_ref::kVertexLookup, layout.place_u16s(vertex_lookup));
    layout.set_ref(skin_ref::kTriangles, layout.place_u16s(triangles));
    {
        ByteWriter w;
        for (const auto &slots : bone_slots) w.u8(slots[0]).u8(slots[1]).u8(slots[2]).u8(slots[3]);
        layout.set_ref(skin_ref::kBoneSlots, layout.place(w.bytes, uint32_t(bone_slots.size())));
    }
    {
        ByteWriter w;
        for (const M2SubmeshSpec &s : submeshes) {
            // The start index is split around four zero bytes, high half first: 70000 is stored as
            // 1 and then 4464. With the next line the record comes to 48 bytes.
            w.u16(0).u16(uint16_t(s.index_start >> 16)).zeros(4).u16(uint16_t(s.index_start & 0xFFFF));
            w.u16(s.index_count).u16(s.bone_count).u16(s.bone_combo_index).zeros(32);
        }
        layout.set_ref(skin_ref::kSubmeshes, layout.place(w.bytes, uint32_t(submeshes.size())));
    }
    {
        ByteWriter w;
        for (const M2BatchSpec &b : batches) {
            w.u8(b.flags).u8(b.priority_plane).u16(b.shader_id).u16(b.submesh).u16(b.flags2).u16(b.color_index);
            w.u16(b.material_id).u16(b.material_layer).u16(b.texture_count).u16(b.texture_combo_index);
            w.u16(b.texture_coord_combo_index).u16(b.texture_weight_combo_index).u16(b.texture_transform_combo_index);
        }
        layout.set_ref(skin_ref::kBatches, layout.place(w.bytes, uint32_t(batches.size())));
    }
    return layout.out.bytes;
}

// Everything is computed from the spec's counts, with no random numbers, so equal specs give equal
// models.
SampleM2 sample_m2(const SampleM2Spec &desc) {
    SampleM2 out;
    M2File &m = out.model;
    SkinFile &s = out.skin;
    // At least three vertices keeps vertex_count - 2 above zero for the strip fallback, and at
    // most 65535 keeps every index within 16 bits.
    const uint32_t vertex_count = std::max<uint32_t>(3, std::min<uint32_t>(desc.vertices, 65535));
    const uint32_t bone_count = std::max<uint32_t>(1, desc.bones);
    const uint32_t batch_count = std::max<uint32_t>(1, desc.batches);
    const uint32_t combo_size = std::min<uint32_t>(bone_count, 16); // bone slots a submesh can name
    const uint32_t roots = std::max<uint32_t>(1, desc.root_bones);

    for (uint32_t i = 0; i < desc.sequences; ++i) {
        // Ids cycle through 0 to 6 and the variation rises after each cycle: sequence 8 gets id 1,
        // variation 1, and lasts 1800 ms.
        m.sequences.push_back({uint16_t(i == 0 ? 0 : i % 7), uint16_t(i / 7), 1000 + 100 * i, 0});
    }
    for (uint32_t b = 0; b < bone_count; ++b) {
        M2BoneSpec bone;
        bone.id = int32_t(b);
        // With one root, bones 1 and 2 hang from 0 and bones 3 and 4 from 1. A parent's index is
        // lower than its child's, so parents come first in the table.
        bone.parent = b < roots ? 0xFFFF : uint16_t((b - roots) / 2);
        bone.flags = (b == 5 ? 0x08 : 0) | (b == 9 ? 0x40 : 0);
        bone.pivot = {float(b % 11) * 0.1f, float(b % 7) * 0.2f, float(b) * 0.05f};
        for (uint32_t q = 0; q < desc.sequences; ++q) {
            for (uint32_t k = 0; k < desc.keys_per_sequence; ++k) {
                const uint32_t t = k * 100;
                bone.translation.vec3(q, t, 0.01f * float(k), 0.02f * float(b), 0.0f);
                bone.rotation.z_rotation(q, t, float(k * 10 + b));
            }
            bone.scale.vec3(q, 0, 1, 1, 1).vec3(q, 500, 1.1f, 1.1f, 1.1f);
        }
        m.bones.push_back(std::move(bone));
    }
    const uint32_t columns = 200;
    for (uint32_t i = 0; i < vertex_count; ++i) {
        M2VertexSpec v;
        const float x = float(i % columns), y = float(i / columns);
        v.position = {x * 0.1f, y * 0.1f, std::sin(x * 0.3f) * 0.5f};
        v.normal = {0, 0, 1};
        v.uv = {x / float(columns), y / 100.0f};
        v.uv2 = v.uv;
        // The first weight runs from 128 to 227 and the second takes the remainder, so the four
        // sum to 255; vertex 5 gets 133 and 122.
        const uint8_t w0 = uint8_t(128 + i % 100);
        v.weights = {w0, uint8_t(255 - w0), 0, 0};
        v.bones = {uint8_t(i % combo_size), uint8_t((i / 3) % combo_size), 0, 0};
        m.vertices.push_back(v);
    }
    for (uint32_t b = 0; b < batch_count; ++b) {
        // Batch b owns the combo_size entries from b * combo_size, the same start its submesh
        // stores below. With the default 120 bones, batch 39 begins at bone 117 and wraps to 0
        // after 119.
        for (uint32_t j = 0; j < combo_size; ++j) m.bone_lookup.push_back(uint16_t((b * 3 + j) % bone_count));
    }
    m.textures = {{0, 0, "Creature\\Sample\\SampleSkin.blp", true}, {11, 0, "", false}, {1, 0, "", false}};
    m.materials = {{0, 0}, {1, 2}};
    // Three entries match the b % 3 chosen for batches below; the next three lookups need one
    // entry, since batches leave those indices at 0.
    m.texture_lookup = {0, 1, 2};
    m.texture_coord_lookup = {0};
    m.texture_weight_lookup = {0};
    m.texture_transform_lookup = {0};
    M2Track weight;
    weight.short_value(0, 0, 32767);
    m.texture_weights = {weight};
    M2ColorSpec color;
    color.color.vec3(0, 0, 1, 0.8f, 0.6f);
    color.alpha.short_value(0, 0, 32767);
    m.colors = {color};
    M2TextureTransformSpec scroll;
    scroll.translation.vec3(0, 0, 0, 0, 0).vec3(0, 1000, 1, 0, 0);
    m.texture_transforms = {scroll};

    for (uint32_t i = 0; i < vertex_count; ++i) s.vertex_lookup.push_back(uint16_t(i));
    // The vertices form a grid, two triangles a cell, row after row: inside the grid every vertex is a
    // corner of six triangles, as in a real closed mesh.
    const uint32_t rows = std::max<uint32_t>(2, vertex_count / columns);
    // The forced minimum of two rows keeps this above zero for the modulo below; 20000 vertices
    // give 199 * 99 = 19701 cells.
    const uint32_t cells = (columns - 1) * (rows - 1);
    for (uint32_t t = 0; t < desc.triangles; ++t) {
        // Two successive triangles share a cell, and cells repeat once the grid is used up.
        // Triangle 400 falls in cell 200, at x 1, y 1, with corners 201, 202, 401 and 402.
        const uint32_t cell = (t / 2) % cells;
        const uint32_t x = cell % (columns - 1), y = cell / (columns - 1);
        const uint32_t v00 = y * columns + x, v10 = v00 + 1, v01 = v00 + columns, v11 = v01 + 1;
        if (v11 >= vertex_count) { // a short last row: fall back to a strip
            // Reached only below 400 vertices, where the second row is incomplete or absent. With
            // 300 vertices, triangle 198 would need vertex 300 and becomes 198, 199, 200 instead.
            const uint32_t a = t % (vertex_count - 2);
            s.triangles.insert(s.triangles.end(), {uint16_t(a), uint16_t(a + 1), uint16_t(a + 2)});
        } else if (t % 2 == 0) {
            s.triangles.insert(s.triangles.end(), {uint16_t(v00), uint16_t(v10), uint16_t(v11)});
        } else {
            // Shares the v00 to v11 diagonal with the even triangle and winds the same way,
            // counter-clockwise seen from +z, where the normals point.
            s.triangles.insert(s.triangles.end(), {uint16_t(v00), uint16_t(v11), uint16_t(v01)});
        }
    }
    // The division rounds down and the last batch takes the remainder: 100 triangles in 40 batches
    // give 2 each and 22 in the last.
    const uint32_t per_batch = desc.triangles / batch_count;
    for (uint32_t b = 0; b < batch_count; ++b) {
        const uint32_t first = b * per_batch;
        const uint32_t count = b + 1 == batch_count ? desc.triangles - first : per_batch;
        // The start counts indices, hence first * 3. The cap of 65535 is 21845 whole triangles, so
        // a capped submesh still ends on a triangle boundary.
        s.submeshes.push_back({first * 3, uint16_t(std::min<uint32_t>(count * 3, 65535)), uint16_t(combo_size),
                               uint16_t(b * combo_size)});
        M2BatchSpec batch;
        batch.submesh = uint16_t(b);
        batch.material_id = uint16_t(b % 2);
        batch.texture_combo_index = uint16_t(b % 3);
        s.batches.push_back(batch);
    }
    return out;
}

// Overwrites 8 existing bytes, count first, and throws before touching them if they do not all
// fit; the vector never grows.
void patch_ref(std::vector<uint8_t> &bytes, size_t at, uint32_t count, uint32_t offset) {
    if (at + 8 > bytes.size()) throw std::out_of_range("patch_ref past the end");
    std::memcpy(bytes.data() + at, &count, 4);
    std::memcpy(bytes.data() + at + 4, &offset, 4);
}

RawRef read_raw_ref(const std::vector<uint8_t> &bytes, size_t at) {
    RawRef r;
    if (at + 8 > bytes.size()) throw std::out_of_range("read_raw_ref past the end");
    std::memcpy(&r.count, bytes.data() + at, 4);
    std::memcpy(&r.offset, bytes.data() + at + 4, 4);
    return r;
}

std::string skin_path_next_to(const std::string &model_path) {
    const size_t dot = model_path.rfind('.');
    return (dot == std::string::npos ? model_path : model_path.substr(0, dot)) + "00.skin";
}

void write_m2_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (!write_bytes(path, bytes)) throw std::runtime_error("cannot write " + path);
}

// The model goes first: if it cannot be written the exception skips the skin, and if the skin
// fails the model stays on disk.
void write_m2(const std::string &model_path, const M2File &model, const SkinFile &skin) {
    write_m2_bytes(model_path, model.build());
    write_m2_bytes(skin_path_next_to(model_path), skin.build());
}

} // namespace ironquay::writers
