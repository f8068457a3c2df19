/*
 * Resolves texture names to decoded images, from the archives when they hold the name and
 * otherwise from the root folders. The image method normalises the name, consults its cache, then
 * decodes from archive bytes or from the path locate returns. Failures are cached as null images,
 * which keeps both the warning and the missing count to one per name. Warnings pile up until
 * take_warnings collects them.
 */
#include "gltf/texture_finder.h"

#include "common/engine_text.h"
#include "common/path_rules.h"
#include "texture/blp_loader.h"

#include <algorithm>
#include <cctype>
#include <system_error>

using namespace godot;
namespace fs = std::filesystem;

namespace ironquay::gltf {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// non-ASCII names can be.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The entry of `dir` named `part`, exactly or in other letter case; empty when there is none.
fs::path child(const fs::path &dir, const std::string &part) {
    // With the error code overloads, a folder that cannot be opened or listed ends the search with
    // an empty path instead of throwing.
    std::error_code ec;
    const fs::path exact = dir / part;
    if (fs::exists(exact, ec)) return exact;
    const std::string wanted = lower(part);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (lower(it->path().filename().string()) == wanted) return it->path();
    }
    return {};
}

} // namespace

TextureFinder::TextureFinder(std::vector<fs::path> roots) : roots_(std::move(roots)) {}

TextureFinder TextureFinder::for_file(const std::string &file, const std::string &dir) {
    if (!dir.empty()) return TextureFinder({fs::path(dir)});
    std::vector<fs::path> roots;
    std::error_code ec;
    // Made absolute first, since a bare "c.m2" has an empty parent and would yield no folders. For
    // /a/b/c.m2 the roots are /a/b, /a and /.
    fs::path folder = fs::absolute(fs::path(file), ec).parent_path();
    while (!folder.empty()) {
        roots.push_back(folder);
        // The parent of a root is the root itself, so without this the loop would not end.
        if (folder == folder.root_path()) break;
        folder = folder.parent_path();
    }
    return TextureFinder(std::move(roots));
}

fs::path TextureFinder::locate(const std::string &name) const {
    if (!stays_inside(name)) return {};
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes size() so that a trailing separator reads one last empty part, which is
    // dropped. "a\\.\\b//c.blp" splits into a, b and c.blp.
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A name made only of separators and dots would otherwise stand for the root folder itself.
    if (parts.empty()) return {};
    std::error_code ec;
    // Every folder in the stored spelling first, then every folder in any letter case.
    for (const fs::path &root : roots_) {
        fs::path exact = root;
        for (const std::string &part : parts) exact /= part;
        if (fs::is_regular_file(exact, ec)) return exact;
    }
    // Slower, as it may list folders, and run last so that an exact match in a farther root wins
    // over a differently cased one in a nearer root.
    for (const fs::path &root : roots_) {
        fs::path found = root;
        for (const std::string &part : parts) {
            found = child(found, part);
            if (found.empty()) break;
        }
        // The last part may have matched a folder, which is not a texture.
        if (!found.empty() && fs::is_regular_file(found, ec)) return found;
    }
    return {};
}

Ref<Image> TextureFinder::image(const String &name) {
    const std::string key = utf8_of(name);
    if (key.empty()) return Ref<Image>();
    std::string stored = key; // as the archives hold it
    std::replace(stored.begin(), stored.end(), '/', '\\');
    // "Tiles/A.blp" and "tiles\\a.BLP" both become "tiles\\a.blp" and share one entry.
    const std::string cache_key = lower(stored);
    const auto known = decoded_.find(cache_key);
    if (known != decoded_.end()) return known->second;
    Ref<Image> decoded;
    const bool archived = archives_.is_valid() && archives_->has_file(string_from_utf8(stored));
    // The folders are searched only when the archives lack the name; an archived texture that
    // fails to decode does not fall back to them.
    const fs::path path = archived ? fs::path() : locate(key);
    if (archived) {
        Ref<BLPLoader> loader;
        loader.instantiate();
        decoded = loader->load_image_from_bytes(archives_->read_file(string_from_utf8(stored)));
        if (decoded.is_null()) warnings_.push_back("texture does not decode: " + key + " (left untextured)");
    } else if (path.empty()) {
        warnings_.push_back("texture not found: " + key + " (left untextured)");
    } else {
        Ref<BLPLoader> loader;
        loader.instantiate();
        decoded = loader->load_image(string_from_utf8(path.string()));
        if (decoded.is_null()) warnings_.push_back("texture does not decode: " + path.string() + " (left untextured)");
    }
    if (decoded.is_null()) ++missing_;
    // Null is stored as well, so a repeated request returns above without searching, warning or
    // counting again.
    decoded_[cache_key] = decoded;
    return decoded;
}

std::vector<std::string> TextureFinder::take_warnings() {
    std::vector<std::string> out;
    // Swapping with a fresh vector leaves the member empty. The image cache is untouched, so
    // warnings already taken are not raised again by later requests.
    out.swap(warnings_);
    return out;
}

} // namespace ironquay::gltf
