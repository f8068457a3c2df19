/*
 * Reads a whole script into memory, from a file or standard input, and hands the text to
 * run_script. That function's return value becomes the exit code, and its output goes to the
 * standard streams.
 */
#include "cli/commands.h"
#include "cli/runner.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace ironquay::cli {

void add_run_command(CLI::App &app, CommandResult &result) {
    CLI::App *run = app.add_subcommand("run", "Run a JSON script of steps against the library's classes");
    auto script = std::make_shared<std::string>();
    run->add_option("SCRIPT", *script, "Script file, or - for standard input")->required();
    run->footer("Each step writes one JSON line: {\"step\": i, \"result\"|\"error\": ..., \"messages\": [...]}.");
    run->callback([script, &result]() {
        std::string text;
        if (*script == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            // Binary mode keeps line endings as they are in the file. A file that cannot be opened
            // ends with exit code 1 before any step runs.
            std::ifstream in(*script, std::ios::binary);
            if (!in) {
                std::cerr << "ironquay run: cannot read " << *script << "\n";
                result.exit_code = 1;
                return;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        result.exit_code = run_script(text, std::cout, std::cerr);
    });
}

} // namespace ironquay::cli
