#pragma once
// The `ironquay` command line: each command adds itself to the application and reports its exit code.
#include <CLI/CLI.hpp>

namespace ironquay::cli {

// Exit codes: 0 success, 1 the operation failed (unreadable input, nothing produced), 2 bad usage.
struct CommandResult {
    int exit_code = 0;
};

void add_run_command(CLI::App &app, CommandResult &result);     // command_run.cpp
void add_ls_command(CLI::App &app, CommandResult &result);      // command_ls.cpp
void add_extract_command(CLI::App &app, CommandResult &result); // command_extract.cpp
void add_dump_command(CLI::App &app, CommandResult &result);    // command_dump.cpp
void add_blp2png_command(CLI::App &app, CommandResult &result); // command_blp2png.cpp
void add_bake_command(CLI::App &app, CommandResult &result);    // command_bake.cpp
void add_sample_command(CLI::App &app, CommandResult &result);  // command_sample.cpp
void add_demo_command(CLI::App &app, CommandResult &result);    // command_demo.cpp
void add_gltf_command(CLI::App &app, CommandResult &result);    // command_gltf.cpp
void add_map_overview_command(CLI::App &app, CommandResult &result); // command_map_overview.cpp

} // namespace ironquay::cli
