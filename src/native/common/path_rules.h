#pragma once
// Names that come out of game files or archives and are turned into file-system paths beneath a folder.
#include <string_view>

namespace ironquay {

// True when name, taken relative to a folder, stays inside it: not empty, not rooted ('/' or '\'), no
// drive ("X:" on Windows) and no ".." level, with either separator.
bool stays_inside(std::string_view name);

} // namespace ironquay
