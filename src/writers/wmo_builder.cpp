/*
 * Serializes WMO root and group files and writes them to disk. The record functions turn one spec
 * into its stored bytes; the two builder classes append those bytes to a buffer per chunk, and
 * build() wraps the buffers in chunks in a fixed order, whatever order they were filled in.
 * Counts, offsets and indices passed in by the caller are written without being checked against
 * the data. build() changes nothing, so a builder can be extended and built again.
 */
#include "writers/wmo_builder.h"

#include "writers/byte_writer.h"

#include <cstdio>
#include <stdexcept>

namespace ironquay::writers {

namespace {

constexpr uint32_t kWmoVersion = 17;

void put_bytes4(ByteWriter &w, const std::array<uint8_t, 4> &b) { w.raw(b.data(), 4); }

Bytes version_chunk() {
    ByteWriter v;
    v.u32(kWmoVersion);
    ByteWriter w;
    w.chunk("MVER", v.bytes);
    return w.bytes;
}

void append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

} // namespace

Bytes wmo_header_payload(uint32_t group_count, uint32_t material_count) {
    ByteWriter w;
    // The material count is stored first, the reverse of the parameter order. Two counts and 56
    // zero bytes make 64.
    w.u32(material_count).u32(group_count).zeros(56);
    return w.bytes;
}

// The zero gaps at bytes 20 and 32 keep the later fields in place: texture1 at 24, texture2 at 36,
// flags2 at 44.
Bytes wmo_material_record(const WmoMaterialSpec &m) {
    ByteWriter w;
    w.u32(m.flags).u32(m.shader).u32(m.blend_mode).u32(m.texture0);
    put_bytes4(w, m.emissive_bgra);
    w.zeros(4).u32(m.texture1);
    put_bytes4(w, m.diffuse_rgba);
    w.zeros(4).u32(m.texture2);
    put_bytes4(w, m.color2_rgba);
    w.u32(m.flags2).zeros(16);
    return w.bytes;
}

Bytes wmo_doodad_set_record(const std::string &name, uint32_t start, uint32_t count) {
    ByteWriter w;
    // A short name is padded with zeros to 20 bytes; one of 20 or more fills the field and leaves
    // no terminating NUL.
    const size_t n = name.size() < 20 ? name.size() : 20;
    w.raw(name.data(), n).zeros(20 - n).u32(start).u32(count).zeros(4);
    return w.bytes;
}

Bytes wmo_doodad_record(const WmoDoodadSpec &d) {
    ByteWriter w;
    // Name offset and flags share one word: offset 0x123 with flags 2 is stored as 0x02000123.
    // Higher offset bits are dropped so that they cannot spill into the flags.
    w.u32((d.name_offset & 0x00FFFFFFu) | (uint32_t(d.flags) << 24));
    for (float f : d.pos) w.f32(f);
    for (float f : d.rot) w.f32(f);
    w.f32(d.scale);
    put_bytes4(w, d.color_bgra);
    return w.bytes;
}

Bytes wmo_batch_record(const WmoBatchSpec &b) {
    ByteWriter w;
    w.zeros(12).i32(b.index_start).u16(b.index_count).u16(b.first_vertex).u16(b.last_vertex).u8(b.flags).u8(
        b.material_id);
    return w.bytes;
}

// 30 bytes of header, 8 per height and 1 per tile: 2 x 2 vertices with one tile take 30 + 32 + 1 =
// 63 bytes.
Bytes wmo_liquid_payload(const WmoLiquidSpec &l) {
    ByteWriter w;
    w.u32(l.xverts).u32(l.yverts).u32(l.xtiles).u32(l.ytiles);
    for (float f : l.corner) w.f32(f);
    w.u16(l.material_id);
    for (float h : l.heights) w.zeros(4).f32(h); // the first 4 bytes of a liquid vertex are not read
    w.raw(l.tiles.data(), l.tiles.size());
    return w.bytes;
}

uint32_t WmoRootBuilder::texture(const std::string &name) {
    // The size before appending is where the new name starts. After "a.blp" and its NUL the next
    // name gets offset 6. Repeated names are stored again.
    const uint32_t offset = static_cast<uint32_t>(motx_.size());
    motx_.insert(motx_.end(), name.begin(), name.end());
    motx_.push_back(0);
    return offset;
}

uint32_t WmoRootBuilder::material(const WmoMaterialSpec &m) {
    append(momt_, wmo_material_record(m));
    // Counting along with each record keeps the returned index in step with MOMT, and gives
    // build() the count for MOHD.
    return materials_++;
}

WmoRootBuilder &WmoRootBuilder::doodad_set(const std::string &name, uint32_t start, uint32_t count) {
    append(mods_, wmo_doodad_set_record(name, start, count));
    return *this;
}

uint32_t WmoRootBuilder::doodad_name(const std::string &name) {
    const uint32_t offset = static_cast<uint32_t>(modn_.size());
    modn_.insert(modn_.end(), name.begin(), name.end());
    modn_.push_back(0);
    return offset;
}

WmoRootBuilder &WmoRootBuilder::doodad(const WmoDoodadSpec &d) {
    append(modd_, wmo_doodad_record(d));
    return *this;
}

WmoRootBuilder &WmoRootBuilder::doodad(const std::string &model, WmoDoodadSpec d) {
    // Replaces any name_offset the caller set; d is a copy, so the caller's spec does not change.
    d.name_offset = doodad_name(model);
    return doodad(d);
}

// The number goes into MOHD as given and is not tied to the groups later written; the last call
// wins.
WmoRootBuilder &WmoRootBuilder::group_count(uint32_t n) {
    groups_ = n;
    return *this;
}

Bytes WmoRootBuilder::build() const {
    ByteWriter w;
    w.append(version_chunk());
    w.chunk("MOHD", wmo_header_payload(groups_, materials_));
    if (!motx_.empty()) w.chunk("MOTX", motx_);
    if (!momt_.empty()) w.chunk("MOMT", momt_);
    if (!mods_.empty()) w.chunk("MODS", mods_);
    if (!modn_.empty()) w.chunk("MODN", modn_);
    if (!modd_.empty()) w.chunk("MODD", modd_);
    return w.bytes;
}

WmoGroupBuilder &WmoGroupBuilder::vertex(float x, float y, float z) {
    ByteWriter w;
    w.f32(x).f32(y).f32(z);
    append(movt_, w.bytes);
    return *this;
}

WmoGroupBuilder &WmoGroupBuilder::normal(float x, float y, float z) {
    ByteWriter w;
    w.f32(x).f32(y).f32(z);
    append(monr_, w.bytes);
    return *this;
}

WmoGroupBuilder &WmoGroupBuilder::uv(float u, float v) {
    ByteWriter w;
    w.f32(u).f32(v);
    append(motv_, w.bytes);
    return *this;
}

WmoGroupBuilder &WmoGroupBuilder::color_bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    mocv_.insert(mocv_.end(), {b, g, r, a});
    return *this;
}

WmoGroupBuilder &WmoGroupBuilder::index(uint16_t i) {
    ByteWriter w;
    w.u16(i);
    append(movi_, w.bytes);
    return *this;
}

WmoGroupBuilder &WmoGroupBuilder::triangle(uint16_t a, uint16_t b, uint16_t c) {
    return index(a).index(b).index(c);
}

WmoGroupBuilder &WmoGroupBuilder::batch(const WmoBatchSpec &b) {
    append(moba_, wmo_batch_record(b));
    return *this;
}

WmoGroupBuilder &WmoGroupBuilder::liquid(const WmoLiquidSpec &l) {
    // A second call replaces the liquid, whereas the other streams grow with every call.
    mliq_ = wmo_liquid_payload(l);
    has_liquid_ = true;
    return *this;
}

// The tag has to be a four-character literal: its array type counts the closing NUL as the fifth.
WmoGroupBuilder &WmoGroupBuilder::subchunk(const char (&tag)[5], const Bytes &payload) {
    ByteWriter w;
    w.chunk(tag, payload);
    append(extra_, w.bytes);
    return *this;
}

Bytes WmoGroupBuilder::mogp_payload() const {
    ByteWriter w;
    w.zeros(68);
    if (!movt_.empty()) w.chunk("MOVT", movt_);
    if (!monr_.empty()) w.chunk("MONR", monr_);
    if (!motv_.empty()) w.chunk("MOTV", motv_);
    if (!mocv_.empty()) w.chunk("MOCV", mocv_);
    if (!movi_.empty()) w.chunk("MOVI", movi_);
    if (!moba_.empty()) w.chunk("MOBA", moba_);
    if (has_liquid_) w.chunk("MLIQ", mliq_);
    w.append(extra_);
    return w.bytes;
}

Bytes WmoGroupBuilder::build() const {
    ByteWriter w;
    w.append(version_chunk());
    // The streams are sub-chunks inside MOGP, so its size covers the 68-byte header and all of
    // them.
    w.chunk("MOGP", mogp_payload());
    return w.bytes;
}

// Turns a failed write into an exception, which also ends write_wmo_object early and leaves the
// files already written in place.
void write_wmo_file(const std::string &path, const Bytes &bytes) {
    if (!write_bytes(path, bytes)) throw std::runtime_error("cannot write " + path);
}

std::string write_wmo_object(const std::string &dir, const std::string &stem, const Bytes &root,
                             const std::vector<Bytes> &groups) {
    const std::string root_path = dir + "/" + stem + ".wmo";
    write_wmo_file(root_path, root);
    for (size_t i = 0; i < groups.size(); ++i) {
        // A skipped group still uses up its number: with the second of three groups empty, only
        // _000 and _002 are written.
        if (groups[i].empty()) continue;
        char suffix[24];
        std::snprintf(suffix, sizeof(suffix), "_%03u.wmo", static_cast<unsigned>(i));
        write_wmo_file(dir + "/" + stem + suffix, groups[i]);
    }
    return root_path;
}

} // namespace ironquay::writers
