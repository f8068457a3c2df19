#pragma once
// The `ironquay` command line: each command adds itself to the application and reports its exit code.
#include <CLI/CLI.hpp>

namespace ironquay::cli {

// Exit codes: 0 success, 1 the operation failed (unreadable input, nothing produced), 2 bad usage.
struct CommandResult {
    int exit_code = 0;
};

void add_run_command(CLI::App &app, CommandResult &result);

} // namespace ironquay::cli
