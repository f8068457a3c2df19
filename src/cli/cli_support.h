#pragma once
// Small pieces shared by the commands: engine text, the library's messages on standard error, failures.
#include "common/engine.h"

#include <string>

namespace ironquay::cli {

godot::String engine_string(const std::string &utf8);

// Writes the library messages logged since the last call to standard error ("warning: ...", "error: ...");
// prints go to standard output unless quiet. Returns the number of errors among them.
int flush_messages(bool quiet_prints = false);

// Prints "ironquay <command>: <text>" to standard error.
void report_failure(const char *command, const std::string &text);

// A path's extension in lower case with its dot (".m2"), or "" when its last component has none.
std::string lower_extension(const std::string &path);

} // namespace ironquay::cli
