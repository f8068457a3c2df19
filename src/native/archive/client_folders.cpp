/*
 * Finds a name in a folder, as spelt first, then ignoring ASCII letter case against a listing the
 * ClientFolder keeps for later calls.
 */
#include "archive/client_folders.h"

#include <filesystem>
#include <system_error>

namespace ironquay {

namespace fs = std::filesystem;

namespace {

std::string join(const std::string &folder, const std::string &name) { return folder + "/" + name; }

} // namespace

std::string first_caseless_match(const std::vector<std::string> &names, const std::string &name) {
    std::string best;
    bool found = false;
    for (const std::string &candidate : names) {
        if (!equal_ignoring_ascii_case(candidate, name)) continue;
        // The pick does not depend on listing order: of "data" and "DATA", "DATA" wins, as
        // capitals sort first.
        if (!found || candidate < best) best = candidate;
        found = true;
    }
    return best;
}

std::string ClientFolder::entry(const std::string &name) {
    const std::string exact = join(path_, name);
    if (name.empty() || probe_path(exact) != PathState::absent) return exact;
    if (!listed_) {
        // Set before listing, so a folder that cannot be listed is not tried again; names read
        // before an error still count.
        listed_ = true;
        std::error_code ec;
        for (fs::directory_iterator it(fs::u8path(path_), ec), end; !ec && it != end; it.increment(ec))
            names_.push_back(it->path().filename().u8string());
    }
    const std::string match = first_caseless_match(names_, name);
    return match.empty() ? exact : join(path_, match);
}

} // namespace ironquay
