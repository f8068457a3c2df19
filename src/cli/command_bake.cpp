/*
 * Registers the bake command, which turns one terrain tile and a folder of textures into a PNG.
 * Its callback loads the tile, bakes the albedo, writes the file and prints a summary line, and
 * ends with exit code 1 at the first of these steps that fails. Library messages are flushed
 * before the failure text of the load and the bake, so causes are read first.
 */
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "png/png_writer.h"
#include "terrain/adt_loader.h"
#include "texture/adt_baker.h"

#include <chrono>
#include <cstdio>

using namespace godot;

namespace ironquay::cli {

void add_bake_command(CLI::App &app, CommandResult &result) {
    CLI::App *cmd = app.add_subcommand("bake", "Bake a terrain tile's texture layers into one albedo PNG");
    struct Args {
        std::string tile, texture_dir, out;
        int32_t size = 1024;
    };
    // The callback runs during parsing, after this function has returned, so the option targets
    // live in shared storage that the callback keeps alive. result is held by reference and has to
    // outlive the parse.
    auto args = std::make_shared<Args>();
    cmd->add_option("TILE", args->tile, "ADT terrain tile")->required();
    cmd->add_option("TEXTURE_DIR", args->texture_dir, "Folder holding the tile's textures under their archive paths")
        ->required();
    cmd->add_option("OUT", args->out, "PNG file to write")->required();
    cmd->add_option("--size", args->size, "Albedo size in pixels, 16 per map chunk at least (default 1024)")
        ->check(CLI::Range(1, 1 << 20));
    cmd->callback([args, &result]() {
        Ref<ADTLoader> loader;
        loader.instantiate();
        const Dictionary tile = loader->load_adt(engine_string(args->tile));
        // The loader reports what it finds; a file without map chunks has nothing to bake.
        if (tile.is_empty() || Array(tile.get("chunks", Array())).is_empty()) {
            flush_messages();
            report_failure("bake", "not a readable terrain tile (no map chunks): " + args->tile);
            result.exit_code = 1;
            return;
        }
        Ref<ADTBaker> baker;
        baker.instantiate();
        Dictionary cache;
        // Only the bake is timed; loading the tile and writing the PNG stay outside.
        const auto start = std::chrono::steady_clock::now();
        Ref<Image> albedo = baker->bake_tile_albedo(tile, cache, engine_string(args->texture_dir), args->size);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        flush_messages();
        if (albedo.is_null()) {
            report_failure("bake", "nothing was baked from " + args->tile);
            result.exit_code = 1;
            return;
        }
        // The dictionary shares its contents with the baker, so the textures it recorded can be
        // counted here. A name whose image is null counts as missing: 8 names with 2 null images
        // print as 8 textures (2 missing).
        int64_t missing = 0;
        const Array names = cache.keys();
        for (int64_t i = 0; i < names.size(); ++i)
            if (Ref<Image>(cache.get(names[i], Variant())).is_null()) ++missing;
        std::string error;
        if (!png::write_png(args->out, albedo, error)) {
            report_failure("bake", error);
            result.exit_code = 1;
            return;
        }
        std::printf("%s: %dx%d albedo from %lld textures (%lld missing) in %.1f ms\n", args->out.c_str(),
                    albedo->get_width(), albedo->get_height(), static_cast<long long>(names.size()),
                    static_cast<long long>(missing), seconds * 1000.0);
    });
}

} // namespace ironquay::cli
