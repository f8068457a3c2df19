#pragma once
// `ironquay run`: executes a JSON script of steps against the class registry and writes one JSON line per
// step.
#include <iosfwd>
#include <string>

namespace ironquay::cli {

// Runs the script text; writes JSON Lines to out and problems with the script itself to err.
// Returns the process exit code: 0 when the script parsed, 2 when it is not a JSON array of steps.
int run_script(const std::string &script_text, std::ostream &out, std::ostream &err);

} // namespace ironquay::cli
