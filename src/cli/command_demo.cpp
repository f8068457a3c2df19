/*
 * Binds the demo's folder and texture size to an options object and passes it to run_demo, whose
 * exit code becomes the command's.
 */
#include "cli/commands.h"
#include "cli/demo_road.h"

#include <iostream>

namespace ironquay::cli {

void add_demo_command(CLI::App &app, CommandResult &result) {
    CLI::App *demo = app.add_subcommand(
        "demo", "Open a client, read and parse a terrain tile, extract its textures, bake and save its albedo, export "
                "it as glTF and draw its map's overview");
    // Held by the callback as well, because parsing writes into it after this function has
    // returned. The capture_default_str calls below read its current values for the help text, so
    // the defaults must already be in place.
    auto options = std::make_shared<DemoOptions>();
    demo->add_option("DIR", options->dir, "Client folder (the sample client is written there first when it has "
                                          "none) and where albedo.png, tile.glb, map.png and report.txt go")
        ->capture_default_str()
        ->check([](const std::string &dir) { return dir.empty() ? std::string("DIR must not be empty") : std::string(); });
    // Both ends of the range are accepted, so 0 reaches the baker.
    demo->add_option("--size", options->texture_size, "Texture size handed to the baker")
        ->capture_default_str()
        ->check(CLI::Range(0, 4096));
    demo->footer("The report lists the archives opened, the tile's contents and the time of every stage.");
    demo->callback([options, &result]() { result.exit_code = run_demo(*options, std::cout, std::cerr).exit_code; });
}

} // namespace ironquay::cli
