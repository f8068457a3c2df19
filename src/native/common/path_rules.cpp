#include "common/path_rules.h"

namespace ironquay {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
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

} // namespace ironquay
