#pragma once
// Archives store a file once per locale it was made for: under the neutral locale (0), or only under a
// language's numeric locale id, as a localised client's files often are. The client's locale code
// ("deDE") names that id.
#include <cstdint>
#include <string>

namespace ironquay {

// The numeric locale id of a client locale code, ignoring ASCII letter case; 0 for a code no client
// uses (the empty code included).
uint16_t locale_id_of(const std::string &locale_code);

} // namespace ironquay
