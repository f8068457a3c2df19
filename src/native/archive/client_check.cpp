/*
 * Tests the client folder, its Data folder and the locale folder in that order, and describes the
 * first one that fails in problem, which a successful check leaves untouched.
 */
#include "archive/client_check.h"

#include "archive/client_folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace ironquay {

bool check_client(const std::string &client_dir, const std::string &locale, std::string &problem) {
    std::error_code ec;
    // With ec passed, a path that cannot be examined counts as no folder instead of throwing.
    if (!fs::is_directory(fs::u8path(client_dir), ec)) {
        problem = "no such client folder: " + client_dir;
        return false;
    }
    // Found as open_client finds them: exactly, else ignoring ASCII letter case.
    ClientFolder data_folder(ClientFolder(client_dir).entry("Data"));
    const fs::path data = fs::u8path(data_folder.path());
    if (!fs::is_directory(data, ec)) {
        problem = client_dir + " is not a client folder: it has no Data folder";
        return false;
    }
    // An empty locale has to be ruled out first: entry returns the Data path with a trailing slash
    // for it, which is a directory and would pass.
    if (!locale.empty() && fs::is_directory(fs::u8path(data_folder.entry(locale)), ec)) return true;
    std::vector<std::string> locales;
    for (const fs::directory_entry &entry : fs::directory_iterator(data, ec))
        if (entry.is_directory(ec)) locales.push_back(entry.path().filename().u8string());
    // Directory iteration order is unspecified; sorting keeps the message stable.
    std::sort(locales.begin(), locales.end());
    problem = "unknown locale folder: " + (data / fs::u8path(locale)).u8string() + " does not exist";
    if (!locales.empty()) {
        problem += " (locale folders here:";
        for (const std::string &l : locales) problem += " " + l;
        problem += ")";
    }
    return false;
}

} // namespace ironquay
