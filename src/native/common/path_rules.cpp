#include "common/path_rules.h"

#include <cctype>
#include <string>

namespace ironquay {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_device_name(std::string_view level) {
    // The part before the first dot, with the spaces Windows ignores before it trimmed.
    std::string_view stem = level.substr(0, level.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
} // namespace

bool stays_inside(std::string_view name) {
    if (name.empty() || is_separator(name[0])) return false;
    // Any character before a colon makes a drive-relative path on Windows. The first character may take
    // several bytes in UTF-8; a colon right after it, or at byte 1 of a one-byte-a-character name, is a
    // drive either way.
    size_t after_first = 1;
    while (after_first < name.size() && is_utf8_continuation(name[after_first])) ++after_first;
    if (after_first < name.size() && name[after_first] == ':') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
        start = end + 1;
    }
    return true;
}

std::string_view windows_name_problem(std::string_view name) {
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*')
            return "a character Windows does not allow in file names";
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view level = name.substr(start, end - start);
        if (!level.empty() && (level.back() == '.' || level.back() == ' ') && level != "." && level != "..")
            return "a name ending in a dot or a space, which Windows drops";
        if (is_device_name(level)) return "a device name Windows reserves";
        start = end + 1;
    }
    return {};
}

std::string archive_lookup_key(std::string_view name) {
    std::string key(name);
    for (char &c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c == '/') c = '\\';
    }
    return key;
}

} // namespace ironquay
