#pragma once
// A document's nodes as glTF JSON text, written directly: a tile holds thousands of placement nodes, and
// building each as a JSON tree before printing it was most of the time spent writing the file. The text
// is what tinygltf writes for them: the same keys in the same order, numbers printed the same way.
#include <tiny_gltf.h>

#include <string>
#include <vector>

namespace ironquay::gltf {

// Appends `[node, ...]`. False, with `out` as it was, when a node holds something this writer leaves to
// tinygltf: extensions, extras other than an object of numbers, strings and booleans, or a name that is
// not UTF-8.
bool append_nodes_json(const std::vector<tinygltf::Node> &nodes, std::string &out);

// A number as tinygltf's JSON prints it: shortest round-trip digits, a ".0" on whole numbers, an exponent
// below 1e-4 and from 1e15 up, and null for what is not finite.
void append_json_number(double value, std::string &out);

} // namespace ironquay::gltf
