/*
 * Registers the gltf command, which exports a model, a world object or a terrain tile as one .glb
 * file. The callback decides where FILE comes from (disk, or a client's archives), sets up a
 * texture finder and, with a client, a filler for placements, then parses and exports in the
 * branch for the extension. All branches add to the same export and leave ok and error behind, so
 * warnings, failure, writing and the summary are handled once at the end. Parsing and exporting
 * are timed apart.
 */
#include "archive/client_check.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "common/read_whole_file.h"
#include "gltf/gltf_export.h"
#include "gltf/gltf_export_parts.h"
#include "gltf/gltf_placed_assets.h"
#include "model/m2_loader.h"
#include "terrain/adt_loader.h"
#include "texture/adt_baker.h"
#include "wmo/wmo_group.h"
#include "wmo/wmo_loader.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

using namespace godot;

namespace ironquay::cli {

namespace {

// Uses the steady clock, so a change of the system time cannot bend the result.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The tile's textures found and decoded by the finder, so the baker never looks on disk.
Dictionary tile_textures(const Dictionary &tile, gltf::TextureFinder &finder) {
    // Each name the tile lists becomes a key, whatever the finder returns for it; a name listed
    // twice takes one entry. The keys are the names exactly as the tile spells them.
    Dictionary cache;
    const PackedStringArray names = tile.get("textures", PackedStringArray());
    for (const String &name : names) cache[name] = finder.image(name);
    return cache;
}

} // namespace

void add_gltf_command(CLI::App &app, CommandResult &result) {
    CLI::App *cmd = app.add_subcommand(
        "gltf", "Export a model (.m2), world object (root .wmo) or terrain tile (.adt) as a binary glTF 2.0 file");
    struct Args {
        std::string file, out, textures, client, locale = "enUS";
        bool animated = false;
        int32_t size = 1024;
    };
    // The parser writes into these values and the callback reads them after this function has
    // returned, hence the shared ownership.
    auto args = std::make_shared<Args>();
    cmd->add_option("FILE", args->file,
                    "A .m2, root .wmo or .adt file, e.g. from `ironquay extract`; with --client, a name in the "
                    "client's archives when no such file exists")
        ->required();
    cmd->add_option("OUT", args->out, "The .glb file to write")->required();
    cmd->add_flag("--animated", args->animated,
                  "Models: the skeleton, the skin and the default sequence as an animation");
    cmd->add_option("--textures", args->textures,
                    "Folder of extracted textures under their archive paths (default: the folders holding FILE)");
    cmd->add_option("--size", args->size, "Tiles: the albedo's size in pixels (default 1024)")
        ->check(CLI::Range(1, 16384));
    CLI::Option *client = cmd->add_option(
        "--client", args->client,
        "A client folder (its archives under Data/): every placement of a tile, and every doodad of a world "
        "object, is filled with its model or world object read from the archives, as are the textures");
    // needs makes the parser reject --locale when --client is absent. The default locale is still
    // in place when only --client is given.
    cmd->add_option("--locale", args->locale, "The client's locale (default enUS)")->needs(client);
    cmd->footer("A texture that cannot be found leaves its material untextured, with a warning. With --client, a "
                "placement whose file cannot be found or read stays an empty node, counted in one warning.");
    cmd->callback([args, &result]() {
        const std::string ext = lower_extension(args->file);
        if (ext != ".m2" && ext != ".wmo" && ext != ".adt") {
            report_failure("gltf", "unknown kind of file (expected .m2, .wmo or .adt): " + args->file);
            result.exit_code = 2;
            return;
        }
        const String path = engine_string(args->file);
        const std::string name = gltf::parts::stem_of(args->file);
        // Stays null without --client, and is_valid() on it is the test for a client in the rest
        // of the callback.
        Ref<MPQManager> archives;
        if (!args->client.empty()) {
            std::string problem;
            if (!check_client(args->client, args->locale, problem)) {
                report_failure("gltf", problem);
                result.exit_code = 1;
                return;
            }
            archives.instantiate();
            const int32_t opened = archives->open_client(engine_string(args->client), engine_string(args->locale));
            // Prints are silenced, but warnings and errors from opening the archives still reach
            // standard error before the failure below.
            flush_messages(true);
            if (opened == 0) {
                report_failure("gltf", "no archives opened in " + args->client + "/Data");
                result.exit_code = 1;
                return;
            }
        }
        // With a client, a FILE that is not on disk is a name in its archives.
        std::error_code ec;
        // A file on disk wins over one of the same name in the archives. The error_code overload
        // returns false instead of throwing when the path cannot be examined, so with a client
        // such a path is looked up in the archives too.
        const bool archived = archives.is_valid() && !std::filesystem::exists(args->file, ec);
        // An archived FILE has no folder on disk to search around, so only a --textures folder, if
        // given, is passed on. For a file on disk, for_file receives both the file and that
        // folder.
        gltf::TextureFinder finder = archived ? gltf::TextureFinder(args->textures.empty() ? std::vector<std::filesystem::path>{}
                                                                                : std::vector<std::filesystem::path>{args->textures})
                                        : gltf::TextureFinder::for_file(args->file, args->textures);
        if (archives.is_valid()) finder.use_archives(archives);
        gltf::GltfExport exported;
        // Declared after finder and exported, from which it is built, so it is destroyed before
        // them. Keep this order when moving the declarations.
        std::optional<gltf::PlacedAssets> placed;
        if (archives.is_valid()) placed.emplace(archives, finder, exported);
        // A null pointer tells the exporters that there is no client to fill placements from.
        gltf::PlacedAssets *fill = placed ? &*placed : nullptr;
        std::string error;
        bool ok = false;
        const auto start = std::chrono::steady_clock::now();
        double parse_ms = 0.0;
        if (ext == ".m2") {
            Dictionary model;
            if (archived) {
                gltf::ClientAsset read = gltf::read_client_model(archives, args->file, args->animated);
                model = read.value;
                // This replaces the whole warning list, so it has to come before anything is
                // appended to it.
                exported.warnings = std::move(read.warnings);
            } else {
                Ref<M2Loader> loader;
                loader.instantiate();
                model = args->animated ? loader->load_m2_animated(path) : loader->load_m2(path);
            }
            parse_ms = ms_since(start);
            if (model.is_empty()) error = "not a readable model";
            // An empty model short-circuits the export, which keeps the error text set above;
            // otherwise export_m2 receives error to fill. The other two branches follow the same
            // pattern.
            ok = !model.is_empty() && gltf::export_m2(model, args->animated, name, finder, exported, error);
        } else if (ext == ".wmo") {
            // The root's bytes are read separately from the loader's own reading, because both the
            // group test and the check for a cut file look at the raw data.
            const PackedByteArray root =
                archived ? archives->read_file(engine_string(gltf::archive_name(args->file))) : read_whole_file(path);
            // Tested before loading, so a group file gets advice on what to export instead of a
            // general message that it is unreadable.
            if (is_wmo_group(span_of(root))) {
                flush_messages(true);
                report_failure("gltf", args->file + " is a group file; export its root .wmo, which brings every group");
                result.exit_code = 1;
                return;
            }
            Dictionary object;
            if (archived) {
                gltf::ClientAsset read = gltf::read_client_world_object(archives, args->file);
                object = read.value;
                exported.warnings = std::move(read.warnings);
            } else {
                Ref<WMOLoader> loader;
                loader.instantiate();
                object = loader->load_wmo(path);
                // An empty text means there is nothing to warn about. This check is made here only
                // for files on disk; the archive branch takes its warnings from the read result.
                const std::string cut = gltf::cut_root_warning(args->file, root);
                if (!cut.empty()) exported.warnings.push_back(cut);
            }
            parse_ms = ms_since(start);
            if (object.is_empty()) error = "not a readable world object";
            ok = !object.is_empty() && gltf::export_wmo(object, name, finder, exported, error, fill);
        } else {
            Ref<ADTLoader> loader;
            loader.instantiate();
            const Dictionary tile = archived ? loader->load_adt_from_bytes(archives->read_file(engine_string(gltf::archive_name(args->file))))
                                             : loader->load_adt(path);
            parse_ms = ms_since(start);
            // A tile that parses but has no map chunks is treated as unreadable, as there would be
            // no terrain to export.
            if (!tile.is_empty() && !Array(tile.get("chunks", Array())).is_empty()) {
                const Dictionary textures = tile_textures(tile, finder);
                // export_adt is not handed the finder itself, so warnings from looking up the
                // tile's own textures are collected here, ahead of those the export adds.
                for (std::string &w : finder.take_warnings()) exported.warnings.push_back(std::move(w));
                // Baked beside the terrain's streams: the baker reads only the tile and the decoded textures.
                const int32_t size = args->size;
                // The lambda refers to tile and textures by reference, so both must stay alive and
                // unchanged until export_adt returns. The size is copied.
                const auto bake = [&tile, &textures, size] {
                    Ref<ADTBaker> baker;
                    baker.instantiate();
                    return baker->bake_tile_albedo(tile, textures, String(), size);
                };
                // The bake is passed as a function instead of a finished image, which leaves it to
                // the exporter when to run it. Its time therefore counts as export time.
                ok = gltf::export_adt(tile, std::function<Ref<Image>()>(bake), name, exported, error, fill);
            } else {
                error = "not a readable terrain tile (no map chunks)";
            }
        }
        // The summary is asked for only now, after the export has had its chance to fill
        // placements.
        if (placed && !placed->summary().empty()) exported.warnings.push_back(placed->summary());
        flush_messages(true);
        // Warnings are printed even when the export failed, since they may explain the failure
        // that follows.
        for (const std::string &w : exported.warnings) std::cerr << "warning: " << w << "\n";
        if (!ok) {
            report_failure("gltf", error + ": " + args->file);
            result.exit_code = 1;
            return;
        }
        std::string write_error;
        if (!exported.document.write_glb(args->out, write_error)) {
            report_failure("gltf", write_error);
            result.exit_code = 1;
            return;
        }
        // The elapsed time is read after the file is written, so writing is part of the export:
        // 1250 ms in total with 400 ms of parsing prints as export 850 ms.
        const double export_ms = ms_since(start) - parse_ms;
        const uintmax_t bytes = std::filesystem::file_size(args->out, ec);
        const tinygltf::Model &model = exported.document.model();
        size_t primitives = 0;
        // A mesh can hold several primitives, so they are summed: meshes with 3, 1 and 2
        // primitives print as 3 meshes, 6 primitives.
        for (const auto &mesh : model.meshes) primitives += mesh.primitives.size();
        const std::string filled =
            placed ? ", " + std::to_string(placed->filled()) + " of " + std::to_string(placed->placements()) + " placements filled"
                   : "";
        std::printf("%s: %zu meshes, %zu primitives, %zu nodes, %zu images, %zu animations%s, %ju bytes "
                    "(parse %.1f ms, export %.1f ms)\n",
                    args->out.c_str(), model.meshes.size(), primitives, model.nodes.size(), model.images.size(),
                    model.animations.size(), filled.c_str(), bytes, parse_ms, export_ms);
    });
}

} // namespace ironquay::cli
