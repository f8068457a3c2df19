#pragma once
// Names that come out of game files or archives and are turned into file-system paths beneath a folder.
#include <string_view>

namespace ironquay {

// True when name (UTF-8, or one byte a character), taken relative to a folder, stays inside it: not
// empty, not rooted ('/' or '\'), no drive (any one character then ':', as Windows reads it) and no ".."
// level, with either separator.
bool stays_inside(std::string_view name);

} // namespace ironquay
