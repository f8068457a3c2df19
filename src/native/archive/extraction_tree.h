#pragma once
// Where a multi-file extraction puts each stored name beneath its output folder. The client's names ignore
// letter case, so archives spell one folder several ways ("World\", "WORLD\"); a case-insensitive file system
// makes them one folder, and here a case-sensitive one does too. Each folder level goes into the folder
// already on disk under that name in any ASCII letter case (common/folder_listing.h), else into the folder
// this extraction first made under any case of it, else into a new folder spelled as met. A file takes the
// spelling of a file already there under any case, so a later run replaces it instead of writing beside it.
// Made per extraction, for one thread.
#include "common/folder_listing.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace ironquay {

class ExtractionTree {
public:
    explicit ExtractionTree(std::string output_dir);

    // The path for stored_name, whose '/' and '\' each become a level of the output folder's tree.
    std::string output_path(std::string_view stored_name);

private:
    struct Folder {
        std::string path;      // as on disk, or as it will be made
        FolderListing listing; // what lay in it when this extraction first came to it
    };
    // The folder at the archives' lookup key of its levels below the output folder (each followed by its
    // separator), so that spellings the archives take as one name meet in one folder.
    const Folder &folder(const std::string &key, std::string_view relative);

    std::unordered_map<std::string, Folder> folders_;
};

} // namespace ironquay
