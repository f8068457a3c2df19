// ironquay: the library's classes at a shell, through the host engine.
#include "cli/commands.h"
#include "common/platform_console.h"

#ifndef _WIN32
#include <csignal>
#endif

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    CLI::App app{"ironquay: read a game client's archives, textures, terrain, models and world objects"};
    app.require_subcommand(1);
    // Options start with '-' on every platform: on Windows CLI11 would also take "/name" for one, and so
    // read a path from the drive's root ("/Games/client") as an unknown option.
    app.allow_windows_style_options(false);
    ironquay::cli::CommandResult result;
    ironquay::cli::add_run_command(app, result);
    ironquay::cli::add_ls_command(app, result);
    ironquay::cli::add_extract_command(app, result);
    ironquay::cli::add_dump_command(app, result);
    ironquay::cli::add_blp2png_command(app, result);
    ironquay::cli::add_bake_command(app, result);
    ironquay::cli::add_gltf_command(app, result);
    ironquay::cli::add_map_overview_command(app, result);
    ironquay::cli::add_sample_command(app, result);
    ironquay::cli::add_demo_command(app, result);
    ironquay::use_utf8_byte_streams();
#ifndef _WIN32
    // Past a file-size limit the write fails with "File too large", which is reported and counted, rather
    // than the signal ending the tool mid-file. The library leaves the signal alone: a game owns its process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // The arguments as UTF-8, whatever the platform hands over.
    std::vector<std::string> args = ironquay::utf8_arguments(argc, argv);
    std::vector<char *> arg_pointers;
    for (std::string &a : args) arg_pointers.push_back(a.data());
    try {
        app.parse(static_cast<int>(arg_pointers.size()), arg_pointers.data());
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return result.exit_code;
}
