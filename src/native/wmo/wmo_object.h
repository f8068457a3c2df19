#pragma once
// The world-object routines behind WMOLoader: a root with its groups from files or from bytes in hand,
// and a single root or group file.
#include "common/byte_reader.h"
#include "common/diagnostics.h"
#include "common/engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ironquay {

// Objects with more groups than this are refused by load_wmo_files: the count comes straight from the
// file and each group costs a file lookup.
constexpr uint32_t kWmoMaxGroupCount = 65536;

// The file name of group index next to the root at root_path_utf8: the root's name without a lower-case
// ".wmo", then "_%03u.wmo".
std::string wmo_group_path(const std::string &root_path_utf8, uint32_t index);

struct WmoResult {
    godot::Dictionary object; // empty when the file (the root) cannot be read
    Messages messages;
};

// The root dictionary with "groups" added: one dictionary per group, in order (empty for a group that is
// not one). Reports nothing.
godot::Dictionary parse_wmo_object(const ByteSpan &root, const std::vector<ByteSpan> &groups);

// Reads the one file at path_utf8 as a root, or as a group; a file that cannot be read is an error and
// an empty dictionary.
WmoResult load_wmo_root_file(const std::string &path_utf8);
WmoResult load_wmo_group_file(const std::string &path_utf8);

// Reads the root at root_path_utf8 and the groups its header counts next to it: a missing group is a
// warning and an empty dictionary, an implausible count an error and no groups; a loaded object ends
// with a summary line.
WmoResult load_wmo_files(const std::string &root_path_utf8);

} // namespace ironquay
