/*
 * Carries text between the commands and the engine library. Commands convert their UTF-8 arguments
 * with engine_string, drain the library's message log with flush_messages, which splits it over
 * the two output streams, and name their failures with report_failure.
 */
#include "cli/cli_support.h"

#include "cli/extension.h"

#include <host/host.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace ironquay::cli {

godot::String engine_string(const std::string &utf8) {
    return godot::String::utf8(utf8.data(), static_cast<int64_t>(utf8.size()));
}

int flush_messages(bool quiet_prints) {
    int errors = 0;
    for (const godot::host::Message &m : godot::host::take_messages()) {
        if (m.channel == "print") {
            if (!quiet_prints) std::cout << m.text << "\n";
        } else {
            std::cerr << m.channel << ": " << m.text << "\n";
            if (m.channel == "error") ++errors;
        }
    }
    std::cout.flush();
    return errors;
}

void report_failure(const char *command, const std::string &text) {
    std::cerr << "ironquay " << command << ": " << text << "\n";
}

std::string lower_extension(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: maps.v2/tile has its dot at 4 and its
    // slash at 7, so the result is empty.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    // The unsigned char parameter matters, because std::tolower is undefined for negative char
    // values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

} // namespace ironquay::cli
