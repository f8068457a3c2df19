/*
 * Reads a model's animation data: it lists the sequences, scores them by key count, picks a
 * default and extracts the bones with that sequence's keys. run_animation_stage drives the steps
 * in order, since the choice needs the scores and the bone tracks need the choice. Scoring looks
 * at stored key counts alone, so full key data is decoded for just the one chosen sequence. The
 * functions share the M2Model, which they read and do not change.
 */
#include "model/m2_animation.h"

#include "model/m2_tracks.h"

#include <algorithm>
#include <limits>

using namespace godot;

namespace ironquay {

namespace {

constexpr uint16_t kNoParent = 0xFFFF;

// Lowers ASCII letters alone, independent of locale, and leaves other UTF-8 bytes untouched. The
// name may match anywhere in the path, folders included.
bool prefers_quietest_idle(const std::string &path_utf8) {
    std::string lowered = path_utf8;
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    // Roosting gryphons flap wildly in their busiest idle; the calm one looks right.
    return lowered.find("gryphonroost") != std::string::npos;
}

Dictionary bone_dictionary(const M2Model &model, uint32_t bone, uint32_t sequence) {
    const ByteSpan &file = model.file;
    const M2Keys &keys = model.keys;
    const uint64_t at = model.bones.file_at(bone);
    const uint16_t parent = read_u16(file, at + m2_bone::kParent);
    Dictionary d;
    d[keys.id] = int64_t(read_i32(file, at + m2_bone::kId));
    d[keys.flags] = int64_t(read_i32(file, at + m2_bone::kFlags));
    // The parent is read unsigned, so the no-parent mark arrives as 65535 and has to be turned
    // into -1 by hand.
    d[keys.parent] = parent == kNoParent ? int64_t(-1) : int64_t(parent);
    d[keys.pivot] = read_mapped_vec3(file, at + m2_bone::kPivot);
    d[keys.translation] = sequence_keys(model, at + m2_bone::kTranslation, sequence, KeyKind::Translation);
    d[keys.rotation] = sequence_keys(model, at + m2_bone::kRotation, sequence, KeyKind::Rotation);
    d[keys.scale] = sequence_keys(model, at + m2_bone::kScale, sequence, KeyKind::Scale);
    return d;
}

} // namespace

Dictionary sequence_keys(const M2Model &model, uint64_t track_at, uint32_t sequence, KeyKind kind) {
    const ByteSpan &file = model.file;
    const M2Keys &keys = model.keys;
    const Track track = read_track(file, track_at);
    // A track holds one list of times and one of values per sequence; this takes the lists of the
    // requested one. A time is 4 bytes, and the value size depends on the kind.
    const Table times = inner_array(file, track.times, sequence, 4);
    const Table values = inner_array(file, track.values, sequence, kind == KeyKind::Rotation ? kQuatKey : kVec3Key);
    if (!times.usable() || !values.usable()) return Dictionary();
    // A time without a value, or the reverse, cannot form a key: 5 times and 3 values give 3 keys.
    const uint32_t n = std::min(times.count, values.count);

    PackedFloat32Array seconds;
    seconds.resize(n);
    float *out_times = seconds.ptrw();
    // Times are stored in milliseconds: 1500 becomes 1.5.
    for (uint32_t i = 0; i < n; ++i) out_times[i] = float(read_u32(times.bytes, times.at(i))) / 1000.0f;

    Dictionary d;
    d[keys.times] = seconds;
    const ByteSpan &vb = values.bytes;
    if (kind == KeyKind::Rotation) {
        PackedVector4Array quats;
        quats.resize(n);
        Vector4 *out = quats.ptrw();
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = values.at(i);
            // Unpacks a 16-bit component to about -1 to 1: 65535 gives 1, 32768 gives 0 and 1
            // gives -1. A stored 0 falls slightly below -1, which the normalization below evens
            // out.
            auto c = [&](uint64_t off) { return (float(read_u16(vb, at + off)) - 32768.0f) / 32767.0f; };
            // File (x, y, z, w) to engine axes, as for positions.
            const Quat q = normalize_or_identity(c(0), c(4), -c(2), c(6));
            out[i] = Vector4(q.x, q.y, q.z, q.w);
        }
        d[keys.values] = quats;
    } else {
        PackedVector3Array vectors;
        vectors.resize(n);
        Vector3 *out = vectors.ptrw();
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = values.at(i);
            const float x = read_f32(vb, at), y = read_f32(vb, at + 4), z = read_f32(vb, at + 8);
            out[i] = kind == KeyKind::Translation ? map_axes(x, y, z) : Vector3(x, y, z);
        }
        d[keys.values] = vectors;
    }
    return d;
}

// Sums key counts over the three tracks of each bone. A lone key cannot move a bone and is not
// counted: 3 translation keys, 1 rotation key and 2 scale keys add 5.
std::vector<uint64_t> sequence_activities(const M2Model &model) {
    std::vector<uint64_t> activity(model.sequences.count, 0);
    for (uint32_t bone = 0; bone < model.bones.count; ++bone) {
        for (uint64_t track : {m2_bone::kTranslation, m2_bone::kRotation, m2_bone::kScale}) {
            const uint64_t values_at = model.bones.file_at(bone) + track + m2_track::kValues;
            const Table values = table_at(model.file, values_at, kRefStride);
            // A track may list fewer or more sequences than the model has; the smaller count keeps
            // both the reads and activity[i] in range.
            const uint32_t n = std::min(values.count, model.sequences.count);
            for (uint32_t i = 0; i < n; ++i) {
                // Only the stored key count matters here; the keys themselves are not read.
                const uint32_t keys = read_u32(values.bytes, values.at(i));
                if (keys >= 2) activity[i] += keys;
            }
        }
    }
    return activity;
}

// Gathers several candidates in one pass and ranks them afterwards. `activity` must hold an entry
// for each sequence, as sequence_activities provides.
int64_t choose_default_sequence(const M2Model &model, const std::vector<uint64_t> &activity) {
    const Table &seqs = model.sequences;
    if (!seqs.usable()) return -1;
    const bool prefer_quietest = prefers_quietest_idle(model.path_utf8);
    int64_t busiest_idle = -1, quietest_idle = -1, busiest = -1, first_idle = -1, first_timed = -1;
    uint64_t busiest_idle_score = 0, busiest_score = 0;
    uint64_t quietest_idle_score = std::numeric_limits<uint64_t>::max();
    for (uint32_t i = 0; i < seqs.count; ++i) {
        // A sequence without duration has nothing to play, so it is no candidate.
        if (read_u32(seqs.bytes, seqs.at(i, m2_sequence::kDuration)) == 0) continue;
        const bool idle = read_u16(seqs.bytes, seqs.at(i, m2_sequence::kId)) == 0;
        const uint64_t s = activity[i];
        if (first_timed < 0) first_timed = i;
        if (idle && first_idle < 0) first_idle = i;
        // The strict comparison keeps the earliest of equal scores, and starting from 0 means a
        // sequence with no activity never counts as busiest.
        if (idle && s > busiest_idle_score) busiest_idle = i, busiest_idle_score = s;
        // The s > 0 test keeps a motionless idle from winning as the quietest one.
        if (idle && s > 0 && s < quietest_idle_score) quietest_idle = i, quietest_idle_score = s;
        if (s > busiest_score) busiest = i, busiest_score = s;
    }
    if (prefer_quietest && quietest_idle >= 0) return quietest_idle;
    // An idle that moves comes first, even if another sequence moves more: idle scores 10 and 40
    // beside a non-idle 90 select the idle with 40. The last two entries matter when no timed
    // sequence has activity.
    for (int64_t choice : {busiest_idle, busiest, first_idle, first_timed}) {
        if (choice >= 0) return choice;
    }
    // Reached when each duration is zero; index 0 exists because the table is usable.
    return 0;
}

AnimationResult run_animation_stage(const M2Model &model) {
    AnimationResult out;
    const Table &seqs = model.sequences;
    // Without sequences the result keeps its defaults and the bones are left out too, as there is
    // no sequence to take their keys from.
    if (!seqs.usable()) return out;
    const std::vector<uint64_t> activity = sequence_activities(model);
    const M2Keys &keys = model.keys;
    for (uint32_t i = 0; i < seqs.count; ++i) {
        Dictionary d;
        d[keys.id] = int64_t(read_u16(seqs.bytes, seqs.at(i, m2_sequence::kId)));
        d[keys.variation] = int64_t(read_u16(seqs.bytes, seqs.at(i, m2_sequence::kVariation)));
        d[keys.duration] = int64_t(read_i32(seqs.bytes, seqs.at(i, m2_sequence::kDuration)));
        d[keys.alias_next] = int64_t(read_u16(seqs.bytes, seqs.at(i, m2_sequence::kAliasNext)));
        d[keys.activity_score] = int64_t(activity[i]);
        out.sequences.push_back(d);
    }
    // The cast is sound because the usable() test above rules out the -1 result.
    const uint32_t chosen = uint32_t(choose_default_sequence(model, activity));
    out.sequence_index = chosen;
    out.id = read_u16(seqs.bytes, seqs.at(chosen, m2_sequence::kId));
    out.length = float(read_u32(seqs.bytes, seqs.at(chosen, m2_sequence::kDuration))) / 1000.0f;
    out.activity = int64_t(activity[chosen]);
    // Bones are appended in table order, so a bone's parent number is also its index in this
    // array.
    for (uint32_t bone = 0; bone < model.bones.count; ++bone) out.bones.push_back(bone_dictionary(model, bone, chosen));
    return out;
}

} // namespace ironquay
