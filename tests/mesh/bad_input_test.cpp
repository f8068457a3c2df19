// Every mesh method given what is not its loader's result, a number out of range, or hostile values: the
// empty value and exactly the one message its docs give, never a crash.
#include "mesh_test_util.h"

#include "model/m2_loader.h"
#include "support/engine_values.h"
#include "terrain/adt_loader.h"
#include "wmo/wmo_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace godot;

namespace ironquay::testing {
namespace {

// Feeds the mesh methods dictionaries of the wrong shape, indices out of range and absurd sizes,
// and checks that each gives its empty value. Small builders make the inputs, and a table pairs
// each call with the single error it must log, or with none. A loop clears the log, makes the call
// and takes the log, so a message belongs to exactly one case. A second test passes well-formed
// dictionaries whose numbers lie about their data, and wants silence or finite geometry.
Dictionary dict(std::initializer_list<std::pair<const char *, Variant>> entries) {
    Dictionary d;
    for (const auto &[key, value] : entries) d[key] = value;
    return d;
}

PackedInt32Array ints(std::initializer_list<int32_t> values) {
    PackedInt32Array out;
    for (int32_t v : values) out.push_back(v);
    return out;
}

// A model of three vertices whose one batch asks for `start`, `count` of a triangle list.
Dictionary tiny_model(PackedInt32Array indices, int64_t start, int64_t count) {
    // Three vertices make 0 to 2 the valid indices. The case with 0, 1, 3 and -1, 0, 1 thus has
    // one triangle past the end and one before the start, and neither may be drawn.
    PackedVector3Array vertices;
    vertices.push_back(Vector3(0, 0, 0));
    vertices.push_back(Vector3(1, 0, 0));
    vertices.push_back(Vector3(0, 0, 1));
    Array batches;
    // Start and count are passed on unchecked. Start 3 with count 2147483647 ends at 2147483650,
    // beyond what 32 bits hold, so a range check that adds them in 32 bits would go wrong.
    batches.push_back(dict({{"index_start", start}, {"index_count", count}, {"material_id", 7}}));
    return dict({{"vertices", vertices}, {"indices", indices}, {"batches", batches}});
}

Dictionary object_with(Array groups) { return dict({{"groups", groups}}); }

// The call is wrapped in a function so that it runs inside the loop, after the log is cleared, and
// not while the table is being built. The functions capture the test's locals by reference and
// must not outlive them.
struct Case {
    const char *what;
    std::function<bool()> empty_result; // calls the method; true when its result is empty
    std::string message;                // "" for none
};

TEST(MeshMethods, BadInputGivesTheEmptyValueAndOneMessage) {
    ADTLoader adt;
    M2Loader m2;
    WMOLoader wmo;
    Array one_empty_group;
    // An empty dictionary in the list marks a group that was not read, which has a message of its
    // own, apart from that of a malformed group.
    one_empty_group.push_back(Dictionary());
    Array one_malformed_group; // a number where the vertices go, and no indices or batches
    one_malformed_group.push_back(dict({{"vertices", 1}}));
    Array one_group_without_batches;
    // Vertices and indices have the right types here, so the missing batches alone must be enough
    // to refuse the group.
    one_group_without_batches.push_back(dict({{"vertices", PackedVector3Array()}, {"indices", PackedInt32Array()}}));
    const std::string not_group =
        "WMOLoader: group 0 is not a world-object group (a read group has \"vertices\", \"indices\" and \"batches\")";
    Array empty_chunks;
    // The tile has its chunks array and passes as a tile, yet holds nothing to draw. Asking for
    // the ground logs an error, while asking for the liquids gives an empty result in silence.
    empty_chunks.push_back(Dictionary());
    PackedFloat32Array ten_heights;
    // The chunk in this case has both heights and an origin, so it gets past the shape check and
    // must fail on the count, 10 where 145 are needed.
    ten_heights.resize(10);
    const std::string not_tile = "ADTLoader: not a tile dictionary (ADTLoader.load_adt's result has a \"chunks\" array)";
    const std::string not_model =
        "M2Loader: not a model dictionary (M2Loader.load_m2's result has \"vertices\", \"indices\" and \"batches\")";
    const std::string not_object =
        "WMOLoader: not a world-object dictionary (WMOLoader.load_wmo's result has a \"groups\" array)";
    // The same fault is treated differently by the two model methods: asking for one batch that
    // has no triangle logs an error, while asking for all surfaces leaves that batch out without a
    // word.
    const Case cases[] = {
        {"ground of {}", [&] { return adt.get_ground_mesh_arrays({}).is_empty(); }, not_tile},
        {"ground of chunks that are no array", [&] { return adt.get_ground_mesh_arrays(dict({{"chunks", 5}})).is_empty(); }, not_tile},
        {"ground of a tile of empty chunks", [&] { return adt.get_ground_mesh_arrays(dict({{"chunks", empty_chunks}})).is_empty(); },
         "ADTLoader: the tile has no ground to draw (no map chunk with 145 heights and an open cell)"},
        {"liquids of a string", [&] { return adt.get_liquid_surfaces(dict({{"chunks", "x"}})).is_empty(); }, not_tile},
        {"liquids of a tile without any", [&] { return adt.get_liquid_surfaces(dict({{"chunks", empty_chunks}})).is_empty(); }, ""},
        {"chunk {}", [&] { return adt.get_chunk_mesh_arrays({}).is_empty(); },
         "ADTLoader: not a map chunk dictionary (an entry of a tile's \"chunks\" has \"heights\" and \"origin\")"},
        {"chunk of 10 heights",
         [&] { return adt.get_chunk_mesh_arrays(dict({{"heights", ten_heights}, {"origin", Vector3()}})).is_empty(); },
         "ADTLoader: the map chunk has no ground (no 145 heights, or an origin that is not finite)"},
        {"model {}", [&] { return m2.get_batch_surfaces({}).is_empty(); }, not_model},
        {"batch of {}", [&] { return m2.get_batch_mesh_arrays({}, 0).is_empty(); }, not_model},
        {"batch -1", [&] { return m2.get_batch_mesh_arrays(tiny_model(ints({0, 1, 2}), 0, 3), -1).is_empty(); },
         "M2Loader: batch -1 out of range (1 batches)"},
        {"batch past the end", [&] { return m2.get_batch_mesh_arrays(tiny_model(ints({0, 1, 2}), 0, 3), 1).is_empty(); },
         "M2Loader: batch 1 out of range (1 batches)"},
        {"batch naming vertices the model lacks",
         [&] { return m2.get_batch_mesh_arrays(tiny_model(ints({0, 1, 3, -1, 0, 1}), 0, 6), 0).is_empty(); },
         "M2Loader: batch 0 has no triangle within the model"},
        {"batch range past the triangle list",
         [&] { return m2.get_batch_mesh_arrays(tiny_model(ints({0, 1, 2}), 3, 2147483647), 0).is_empty(); },
         "M2Loader: batch 0 has no triangle within the model"},
        {"surfaces of a model whose batch draws nothing",
         [&] { return m2.get_batch_surfaces(tiny_model(ints({0, 1, 2}), -3, 3)).is_empty(); }, ""},
        {"group of {}", [&] { return wmo.get_group_surfaces({}, 0).is_empty(); }, not_object},
        {"group -1", [&] { return wmo.get_group_surfaces(object_with(one_empty_group), -1).is_empty(); },
         "WMOLoader: group -1 out of range (1 groups)"},
        {"group unread", [&] { return wmo.get_group_surfaces(object_with(one_empty_group), 0).is_empty(); },
         "WMOLoader: group 0 was not read"},
        {"group malformed", [&] { return wmo.get_group_surfaces(object_with(one_malformed_group), 0).is_empty(); },
         not_group},
        {"group without batches", [&] { return wmo.get_group_surfaces(object_with(one_group_without_batches), 0).is_empty(); },
         not_group},
        {"liquid of a malformed group",
         [&] { return wmo.get_group_liquid_surface(object_with(one_malformed_group), 0).is_empty(); }, not_group},
        {"liquid of {}", [&] { return wmo.get_group_liquid_surface({}, 0).is_empty(); }, not_object},
        {"liquid of group 1 of 1", [&] { return wmo.get_group_liquid_surface(object_with(one_empty_group), 1).is_empty(); },
         "WMOLoader: group 1 out of range (1 groups)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message from an earlier case or test would be counted against this one.
        godot::host::clear_messages();
        EXPECT_TRUE(c.empty_result());
        const std::vector<godot::host::Message> log = godot::host::take_messages();
        if (c.message.empty()) {
            EXPECT_TRUE(log.empty());
        } else {
            // Fatal, since the next lines read the first entry; it also ends the test, so later
            // cases do not run after a wrong count.
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].channel, "error");
            EXPECT_EQ(log[0].text, c.message);
        }
    }
}

TEST(MeshMethods, HostileValuesStayInside) {
    // A group's liquid declaring a vast grid over a few heights, and one whose tile count outruns its
    // tiles: nothing to draw, nothing read outside.
    PackedFloat32Array heights;
    // Four heights fit a grid of 2 by 2. The first declaration claims 2000000000 by 2000000000
    // vertices, a product of 4 * 10^18 that fits 64 bits but not 32.
    heights.resize(4);
    Dictionary liquid = dict({{"xverts", 2000000000}, {"yverts", 2000000000}, {"xtiles", 1}, {"ytiles", 1},
                              {"corner", Vector3()}, {"heights", heights}, {"tiles", PackedByteArray()}});
    // The group has every key a read group needs, so the call gets as far as the liquid instead of
    // stopping at the shape check.
    Dictionary group = dict({{"liquid", liquid}, {"vertices", PackedVector3Array()}, {"indices", PackedInt32Array()},
                             {"batches", Array()}});
    Array groups;
    groups.push_back(group);
    godot::host::clear_messages();
    EXPECT_TRUE(WMOLoader().get_group_liquid_surface(object_with(groups), 0).is_empty());
    // Dictionaries and arrays share their contents when copied, so these changes reach the liquid
    // already held in groups. The vertex grid now matches the four heights, leaving only the tile
    // count wrong.
    liquid["xverts"] = 2;
    liquid["yverts"] = 2;
    // The low 32 bits of 2^62 are all zero, so a count narrowed to 32 bits would look like no
    // tiles at all. The tiles array is empty, so any read from it is outside.
    liquid["xtiles"] = int64_t(1) << 62;
    EXPECT_TRUE(WMOLoader().get_group_liquid_surface(object_with(groups), 0).is_empty());
    EXPECT_TRUE(godot::host::take_messages().empty());

    // A chunk with heights that are not finite still gives finite ground.
    PackedFloat32Array nan_heights;
    nan_heights.resize(145);
    // The value that is not finite must count as height 0: vertex 3 then lies at the origin's y, 2
    // + 0 = 2.
    nan_heights[3] = std::nanf("");
    // The mask -1 & ~1 sets every hole bit except bit 0. The 4 * 12 indices expected below are 16
    // triangles.
    const Array arrays = ADTLoader().get_chunk_mesh_arrays(
        dict({{"heights", nan_heights}, {"origin", Vector3(1, 2, 3)}, {"holes", -1 & ~1}}));
    ASSERT_EQ(arrays.size(), kArrayMax);
    EXPECT_EQ(PackedVector3Array(arrays[kArrayVertex])[3].y, 2.0f);
    EXPECT_EQ(PackedInt32Array(arrays[kArrayIndex]).size(), 4 * 12); // only the square of bit 0 is open
}

} // namespace
} // namespace ironquay::testing
