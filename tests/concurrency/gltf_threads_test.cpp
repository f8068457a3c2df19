// A tile's export with its albedo baked beside the terrain's streams and every image encoded beside the rest
// of the export, each placement filled from the archives meanwhile: the file is the one the albedo in hand
// gives, export after export, with nothing between the threads for the thread sanitizer to find.
#include "cli/extension.h"
#include "gltf/gltf_export.h"
#include "gltf/gltf_placed_assets.h"
#include "sample/sample_client.h"
#include "support/engine_values.h"
#include "terrain/adt_loader.h"
#include "texture/adt_baker.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace godot;
using namespace ironquay::cli;
using namespace ironquay::sample;
using namespace ironquay::gltf;
using ironquay::testing::gstr;

namespace {

TEST(GltfAcrossThreads, ABakeAndEncodingsBesideTheExportGiveTheFileTheAlbedoInHandGives) {
    ensure_extension_loaded();
    ironquay::testing::ScratchDir dir;
    const auto client = write_sample_client(dir.str() + "/client");
    ASSERT_TRUE(client.has_value());
    Ref<MPQManager> archives;
    archives.instantiate();
    ASSERT_GT(archives->open_client(gstr(client->dir), gstr(client->locale)), 0);
    Ref<ADTLoader> loader;
    loader.instantiate();
    for (const std::string &name : client->tiles) {
        SCOPED_TRACE(name);
        const Dictionary tile = loader->load_adt_from_bytes(archives->read_file(gstr(name)));
        // Exports the tile, its albedo baked in hand first or beside the export.
        auto exported = [&](bool beside) {
            TextureFinder finder({});
            finder.use_archives(archives);
            Dictionary textures;
            const PackedStringArray names = tile["textures"];
            for (const String &texture : names) textures[texture] = finder.image(texture);
            const std::function<Ref<Image>()> bake = [&tile, &textures] {
                Ref<ADTBaker> baker;
                baker.instantiate();
                return baker->bake_tile_albedo(tile, textures, String(), 128);
            };
            GltfExport out;
            PlacedAssets placed(archives, finder, out);
            std::string error;
            const bool ok = beside ? export_adt(tile, bake, "tile", out, error, &placed)
                                   : export_adt(tile, bake(), "tile", out, error, &placed);
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(placed.filled(), placed.placements());
            std::ostringstream glb(std::ios::binary);
            EXPECT_TRUE(out.document.write_glb(glb));
            return std::move(glb).str();
        };
        const std::string in_hand = exported(false);
        ASSERT_FALSE(in_hand.empty());
        for (int run = 0; run < 3; ++run) EXPECT_TRUE(exported(true) == in_hand) << "run " << run;
    }
}

} // namespace
