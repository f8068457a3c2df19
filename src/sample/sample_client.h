#pragma once
// A small synthetic game client, generated entirely by the project's own builders: a terrain map of four
// tiles (every alpha encoding, liquids, placements), its textures in every BLP encoding, a tree model with
// its skin and animations, and a tower world object with two groups, spread over a base, a patch and a
// locale archive laid out as a client installation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ironquay::sample {

inline const std::string kSampleLocale = "enUS";

struct SampleFile {
    std::string name; // stored name, backslashes between folders
    std::vector<uint8_t> bytes;
};

struct SampleArchive {
    std::string relative; // under the data folder, e.g. "patch.mpq" or "enUS/locale-enUS.mpq"
    std::string path;     // where it was written
    int32_t priority = 0; // the priority open_client gives it
    std::vector<SampleFile> files;
};

struct SampleClient {
    std::string dir;
    std::string locale;
    std::string map;                // the terrain map's WDT
    std::string tower_map;          // a map made of the tower alone
    std::vector<std::string> tiles; // the terrain tiles, in the WDT's order
    std::string model;              // the tree; its skin lies beside it
    std::string world_object;       // the tower's root; its groups lie beside it
    std::string patched;            // a file that the patch archive replaces
    std::vector<SampleArchive> archives; // lowest priority first

    // The copy of a file that a reader of the whole client sees: the one in the highest-priority archive
    // holding exactly that name. Null when no archive holds it.
    const SampleFile *find(const std::string &name) const;
};

// The client's archives and their contents, nothing written. Deterministic: every call gives the same
// bytes.
SampleClient build_sample_client(const std::string &dir);

// Builds the client and writes its archives under dir/Data (folders are created, archives already there
// are replaced). Returns what it wrote, or nothing with the reason in *error.
std::optional<SampleClient> write_sample_client(const std::string &dir, std::string *error = nullptr);

// Whether dir already holds a client (its base archive).
bool sample_client_present(const std::string &dir);

} // namespace ironquay::sample
