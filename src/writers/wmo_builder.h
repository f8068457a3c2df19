#pragma once
// Builders for WMO world objects: a root file (textures, materials, doodad sets and placements, group
// count) and group files (vertex streams, indices, batches, liquid), plus writing a whole object to disk
// under the names the loader looks for. Record helpers put records into chunks of the caller's own when
// it needs an unusual layout.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ironquay::writers {

using Bytes = std::vector<uint8_t>;

struct WmoMaterialSpec {
    uint32_t flags = 0;
    uint32_t shader = 0;
    uint32_t blend_mode = 0;
    uint32_t texture0 = 0; // offsets of texture names in MOTX
    uint32_t texture1 = 0;
    uint32_t texture2 = 0;
    std::array<uint8_t, 4> emissive_bgra{}; // stored blue, green, red, alpha
    std::array<uint8_t, 4> diffuse_rgba{};  // stored red, green, blue, alpha
    std::array<uint8_t, 4> color2_rgba{};
    uint32_t flags2 = 0;
};

struct WmoDoodadSpec {
    uint32_t name_offset = 0; // offset in MODN, low 24 bits
    uint8_t flags = 0;
    std::array<float, 3> pos{};
    std::array<float, 4> rot{0, 0, 0, 1}; // x, y, z, w
    float scale = 1.0f;
    std::array<uint8_t, 4> color_bgra{};
};

struct WmoBatchSpec {
    int32_t index_start = 0;
    uint16_t index_count = 0;
    uint16_t first_vertex = 0;
    uint16_t last_vertex = 0;
    uint8_t flags = 0;
    uint8_t material_id = 0;
};

struct WmoLiquidSpec {
    uint32_t xverts = 0, yverts = 0, xtiles = 0, ytiles = 0;
    std::array<float, 3> corner{};
    uint16_t material_id = 0;
    std::vector<float> heights;  // xverts * yverts, written at byte 4 of each 8-byte vertex
    std::vector<uint8_t> tiles;  // xtiles * ytiles
};

// Single records and payloads, exactly as the files store them.
Bytes wmo_header_payload(uint32_t group_count, uint32_t material_count = 0); // MOHD, 64 bytes
Bytes wmo_material_record(const WmoMaterialSpec &m);                         // 64 bytes
Bytes wmo_doodad_set_record(const std::string &name, uint32_t start, uint32_t count); // 32; name cut at 20
Bytes wmo_doodad_record(const WmoDoodadSpec &d);                             // 40 bytes
Bytes wmo_batch_record(const WmoBatchSpec &b);                               // 24 bytes
Bytes wmo_liquid_payload(const WmoLiquidSpec &l);                            // MLIQ

class WmoRootBuilder {
public:
    // Adds a texture name to MOTX and returns its offset there (what materials refer to).
    uint32_t texture(const std::string &name);
    // Adds a material; returns its index in "materials".
    uint32_t material(const WmoMaterialSpec &m);
    WmoRootBuilder &doodad_set(const std::string &name, uint32_t start, uint32_t count);
    // Adds a model name to MODN and returns its offset there.
    uint32_t doodad_name(const std::string &name);
    WmoRootBuilder &doodad(const WmoDoodadSpec &d);
    // Convenience: names the model and places it in one step.
    WmoRootBuilder &doodad(const std::string &model, WmoDoodadSpec d);
    WmoRootBuilder &group_count(uint32_t n);

    // MVER, MOHD, then MOTX, MOMT, MODS, MODN, MODD for whatever was added.
    Bytes build() const;

private:
    Bytes motx_, modn_, momt_, mods_, modd_;
    uint32_t materials_ = 0;
    uint32_t groups_ = 0;
};

class WmoGroupBuilder {
public:
    WmoGroupBuilder &vertex(float x, float y, float z);
    WmoGroupBuilder &normal(float x, float y, float z);
    WmoGroupBuilder &uv(float u, float v);
    WmoGroupBuilder &color_bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a);
    WmoGroupBuilder &index(uint16_t i);
    WmoGroupBuilder &triangle(uint16_t a, uint16_t b, uint16_t c);
    WmoGroupBuilder &batch(const WmoBatchSpec &b);
    WmoGroupBuilder &liquid(const WmoLiquidSpec &l);
    // A raw sub-chunk placed after the regular ones (repeats, unknown tags, odd sizes).
    WmoGroupBuilder &subchunk(const char (&tag)[5], const Bytes &payload);

    // The MOGP payload: a 68-byte zero header, then MOVT, MONR, MOTV, MOCV, MOVI, MOBA, MLIQ for the
    // streams that hold something, then the raw sub-chunks.
    Bytes mogp_payload() const;
    // MVER and MOGP.
    Bytes build() const;

private:
    Bytes movt_, monr_, motv_, mocv_, movi_, moba_, mliq_, extra_;
    bool has_liquid_ = false;
};

// Writes root as <dir>/<stem>.wmo and group i as <dir>/<stem>_<i, three digits at least>.wmo. Groups
// given as empty byte vectors are not written (a missing group file). Returns the root's path.
std::string write_wmo_object(const std::string &dir, const std::string &stem, const Bytes &root,
                             const std::vector<Bytes> &groups);
// Writes bytes to path, replacing any file there.
void write_wmo_file(const std::string &path, const Bytes &bytes);

} // namespace ironquay::writers
