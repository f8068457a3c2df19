/*
 * Registers the map-overview command, which has a whole map baked into one RGBA picture and writes
 * it as PNG. The parser fills the options structure directly, and the callback passes it on to
 * build_map_overview together with an optional progress function. Messages, warnings and failures
 * follow once the bar is finished, and the statistics line is printed only after the PNG has been
 * written.
 */
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/progress_bar.h"
#include "overview/map_overview.h"
#include "png/png_writer.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace ironquay::cli {

void add_map_overview_command(CLI::App &app, CommandResult &result) {
    CLI::App *cmd = app.add_subcommand(
        "map-overview", "Bake every terrain tile of a map from the archives into one overview PNG");
    struct Args {
        overview::MapOverviewOptions options;
        std::string out;
    };
    // Kept alive by the callback, which reads the options after this function has returned.
    auto args = std::make_shared<Args>();
    cmd->add_option("CLIENT_DIR", args->options.client_dir, "The client's folder (the one holding Data/)")->required();
    cmd->add_option("LOCALE", args->options.locale, "Locale code, the name of a folder in Data/ (e.g. enUS)")->required();
    cmd->add_option("MAP", args->options.map, "The map's folder name under World\\Maps (e.g. SampleCoast)")->required();
    cmd->add_option("OUT", args->out, "PNG file to write")->required();
    cmd->add_option("--tile-size", args->options.tile_size, "Pixels per tile in the overview (default 256)")
        ->check(CLI::Range(1, 4096));
    cmd->add_option("--jobs", args->options.jobs, "Tiles baked at once (default: one per core)")->check(CLI::Range(1, 256));
    cmd->footer("Tiles lie where the map places them; where the map has no tile the picture is transparent.");
    cmd->callback([args, &result]() {
        std::unique_ptr<ProgressBar> bar;
        std::function<void(int64_t, int64_t)> progress;
        // When standard error is not a terminal, progress stays an empty function and no bar is
        // made.
        if (isatty(STDERR_FILENO)) {
            progress = [&bar](int64_t done, int64_t total) {
                // The number of tiles is not known before the build reports it, so the first
                // report creates the bar. The lambda holds bar by reference, which is why bar is
                // declared outside this block and lives past the build.
                if (!bar) bar = std::make_unique<ProgressBar>(total, "tiles");
                bar->update(done);
            };
        }
        const overview::MapOverview overview = overview::build_map_overview(args->options, progress);
        // The bar is still null if no progress was reported, for instance when the build failed
        // early or there is no terminal.
        if (bar) bar->finish();
        flush_messages(true);
        // The overview's own warnings are shown whether or not it succeeded, and before the error.
        for (const std::string &w : overview.warnings) std::cerr << "warning: " << w << "\n";
        if (!overview.ok) {
            report_failure("map-overview", overview.error);
            result.exit_code = 1;
            return;
        }
        std::string error;
        // The pixel buffer has 4 channels, so a 512 x 256 overview is 524288 bytes long.
        if (!png::write_png_pixels(args->out, overview.rgba.data(), overview.width, overview.height, 4, error)) {
            report_failure("map-overview", error);
            result.exit_code = 1;
            return;
        }
        // The rate divides baked tiles, not all tiles, by the time: 30 baked in 12 s gives 2.5
        // tiles/s. A time of 0 prints a rate of 0.0 instead of dividing by zero.
        std::printf("%s: %d x %d, %lld of %lld tiles (%d x %d from tile %d_%d), %lld textures (%lld missing); "
                    "%.2f s, %.1f tiles/s with %d jobs\n",
                    args->out.c_str(), overview.width, overview.height, static_cast<long long>(overview.baked),
                    static_cast<long long>(overview.tiles), overview.columns, overview.rows, overview.first_x,
                    overview.first_y, static_cast<long long>(overview.textures),
                    static_cast<long long>(overview.textures_missing), overview.seconds,
                    overview.seconds > 0 ? double(overview.baked) / overview.seconds : 0.0, overview.jobs);
    });
}

} // namespace ironquay::cli
