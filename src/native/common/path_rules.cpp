#include "common/path_rules.h"

namespace ironquay {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
} // namespace

bool stays_inside(std::string_view name) {
    if (name.empty() || is_separator(name[0])) return false;
    // Any character before a colon makes a drive-relative path on Windows.
    if (name.size() >= 2 && name[1] == ':') return false;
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
