/*
 * Decodes model and world-object placement records into dictionaries. The two array readers hand a
 * per-record lambda to read_record_array, while the map definition's reader decodes a single
 * record directly. They share the leading fields and the vector reader, but differ in how they
 * treat axes, yaw and scale: only the map definition's position is converted to engine axes.
 */
#include "terrain/placements.h"

#include "common/map_geometry.h"
#include "terrain/record_array.h"

namespace ironquay {
namespace {

// Both records start with the same fields.
namespace placement_field {
constexpr uint64_t name_id = 0;   // i32, into the tile's model or object name list
constexpr uint64_t unique_id = 4; // i32
constexpr uint64_t position = 8;  // 3 x f32
constexpr uint64_t rotation = 20; // 3 x f32, degrees
} // namespace placement_field

namespace model_field {
constexpr uint64_t scale = 32; // u16, 1024 = 1.0
} // namespace model_field

namespace object_field {
// 32 and 44: the bounding box's corners, not read.
constexpr uint64_t flags = 56;      // u16
constexpr uint64_t doodad_set = 58; // u16
constexpr uint64_t name_set = 60;   // u16
} // namespace object_field

// A power of two, so the product with a 16-bit scale is exact: 1536 gives 1.5.
constexpr float kModelScaleUnit = 1.0f / 1024.0f;

// Keeps the stored component order; a caller that needs engine axes swaps them itself.
godot::Vector3 read_vector3(const ByteSpan &s, uint64_t offset) {
    return godot::Vector3(read_f32(s, offset), read_f32(s, offset + 4), read_f32(s, offset + 8));
}

// Only y is shifted: a stored 90 degrees becomes 0, and a stored 0 becomes minus a quarter turn.
godot::Vector3 model_rotation(const godot::Vector3 &degrees) {
    return godot::Vector3(degrees.x * kDegreesToRadians, (degrees.y - 90.0f) * kDegreesToRadians,
                          degrees.z * kDegreesToRadians);
}

// World objects face a quarter turn further round than models.
godot::Vector3 object_rotation(const godot::Vector3 &degrees) {
    // The extra quarter turn is subtracted after the conversion because it is already in radians.
    // A stored y of 180 degrees therefore comes out as 0.
    return godot::Vector3(degrees.x * kDegreesToRadians, (degrees.y - 90.0f) * kDegreesToRadians - kHalfPi,
                          degrees.z * kDegreesToRadians);
}

// The fields of a world-object record around its position and scale, which each format sets its own way.
void set_object_ids(godot::Dictionary &placement, const ByteSpan &record, const TerrainKeys &keys) {
    // Kept apart from set_object_flags because engine dictionaries hold their keys in insertion
    // order: position, rotation and scale go in between the two calls.
    placement.set(keys.name_id, read_i32(record, placement_field::name_id));
    placement.set(keys.unique_id, read_i32(record, placement_field::unique_id));
}

void set_object_flags(godot::Dictionary &placement, const ByteSpan &record, const TerrainKeys &keys) {
    placement.set(keys.flags, read_u16(record, object_field::flags));
    placement.set(keys.doodad_set, read_u16(record, object_field::doodad_set));
    placement.set(keys.name_set, read_u16(record, object_field::name_set));
}

} // namespace

godot::Array read_model_placements(const ByteSpan &block, const TerrainKeys &keys) {
    // The lambda holds keys by reference, which is enough because it runs only during this call.
    return read_record_array(block, kModelPlacementSize, [&keys](const ByteSpan &r) {
        godot::Dictionary placement;
        placement.set(keys.name_id, read_i32(r, placement_field::name_id));
        placement.set(keys.unique_id, read_i32(r, placement_field::unique_id));
        placement.set(keys.pos, read_vector3(r, placement_field::position));
        placement.set(keys.rot, model_rotation(read_vector3(r, placement_field::rotation)));
        placement.set(keys.scale, static_cast<float>(read_u16(r, model_field::scale)) * kModelScaleUnit);
        return placement;
    });
}

godot::Array read_object_placements(const ByteSpan &block, const TerrainKeys &keys) {
    return read_record_array(block, kObjectPlacementSize, [&keys](const ByteSpan &r) {
        godot::Dictionary placement;
        set_object_ids(placement, r, keys);
        placement.set(keys.pos, read_vector3(r, placement_field::position));
        placement.set(keys.rot, object_rotation(read_vector3(r, placement_field::rotation)));
        // A constant, not read from the record, so the dictionaries of both array readers have a
        // scale key.
        placement.set(keys.scale, 1.0);
        set_object_flags(placement, r, keys);
        return placement;
    });
}

godot::Dictionary read_map_object_placement(const ByteSpan &record, const TerrainKeys &keys) {
    const godot::Vector3 stored = read_vector3(record, placement_field::position);
    godot::Dictionary placement;
    set_object_ids(placement, record, keys);
    // The same axis change as a map chunk's origin: stored z becomes the height, while stored y
    // and x are subtracted from the half extent to give engine x and z. A stored (0, 0, 50) lands
    // at height 50 with both other axes at kMapHalfExtent.
    placement.set(keys.pos, godot::Vector3(kMapHalfExtent - stored.y, stored.z, kMapHalfExtent - stored.x));
    placement.set(keys.rot, object_rotation(read_vector3(record, placement_field::rotation)));
    set_object_flags(placement, record, keys);
    return placement;
}

} // namespace ironquay
