#pragma once
// The folders of a client installation. Clients copied from a case-insensitive file system keep the
// letter case they had there ("Data/Common.MPQ", "data/enUS/Locale-enUS.MPQ"), so on a case-sensitive
// one a name the client layout gives is looked up exactly first and, when nothing is there, ignoring
// ASCII letter case.
#include "common/folder_listing.h"

#include <string>
#include <utility>
#include <vector>

namespace ironquay {

// One folder, listed at most once, when a name is first missing from it.
class ClientFolder {
public:
    explicit ClientFolder(std::string utf8_path) : path_(std::move(utf8_path)) {}

    const std::string &path() const { return path_; }

    // path/name when something is there or the file system cannot tell; otherwise path/entry for the
    // entry whose name equals name ignoring ASCII case (the first in byte order when several do);
    // otherwise path/name, where nothing is.
    std::string entry(const std::string &name);

private:
    std::string path_;
    bool listed_ = false;
    std::vector<std::string> names_; // as the file system lists them
};

// The name, among names, that equals name ignoring ASCII case and comes first in byte order; empty when
// none does.
std::string first_caseless_match(const std::vector<std::string> &names, const std::string &name);

} // namespace ironquay
