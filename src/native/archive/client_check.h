#pragma once
// A client folder checked before it is opened, so that a wrong folder or locale is named with what is there.
#include <string>

namespace ironquay {

// Checks that client_dir is a client folder (it holds Data/) and that Data/<locale> exists; otherwise
// explains what is there instead.
bool check_client(const std::string &client_dir, const std::string &locale, std::string &problem);

} // namespace ironquay
