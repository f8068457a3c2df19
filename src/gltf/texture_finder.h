#pragma once
// Finds the textures a model, world object or tile names among extracted files and decodes each once.
#include "archive/mpq_manager.h"
#include "common/engine.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ironquay::gltf {

class TextureFinder {
public:
    // Folders to look in, in order: a name is a path beneath one of them.
    explicit TextureFinder(std::vector<std::filesystem::path> roots);
    // The folder `dir` when it is given; otherwise the folders holding `file`, nearest first, so a file
    // inside an extracted client finds the client's textures without being told where they are.
    static TextureFinder for_file(const std::string &file, const std::string &dir);

    // Names are looked for in the client's archives first, then in the folders.
    void use_archives(godot::Ref<godot::MPQManager> archives) { archives_ = std::move(archives); }

    // The file a name (either separator) stands for under the first folder that holds it, in its stored
    // letter case or, failing that, in any; empty when there is none or the name would leave its folder.
    std::filesystem::path locate(const std::string &name) const;

    // The decoded texture, or null (with one warning per name, in any letter case and either separator)
    // when it is missing or does not decode. An empty name is null without a warning: padding in a name
    // block.
    godot::Ref<godot::Image> image(const godot::String &name);

    int64_t missing() const { return missing_; }
    // Warnings since the last call.
    std::vector<std::string> take_warnings();

private:
    std::vector<std::filesystem::path> roots_;
    godot::Ref<godot::MPQManager> archives_;
    std::map<std::string, godot::Ref<godot::Image>> decoded_;
    std::vector<std::string> warnings_;
    int64_t missing_ = 0;
};

} // namespace ironquay::gltf
