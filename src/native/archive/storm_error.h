#pragma once

#include <StormLib.h>

#include <cstdint>

namespace ironquay {

// The archive library's last error code. Older releases declare GetLastError for non-Windows builds; newer
// ones renamed theirs SErrGetLastError (and declare it everywhere). The build's configure check says which
// this one has.
inline uint32_t storm_last_error() {
#if IRONQUAY_STORM_HAS_SERR_GET_LAST_ERROR
    return static_cast<uint32_t>(SErrGetLastError());
#else
    return static_cast<uint32_t>(GetLastError());
#endif
}

} // namespace ironquay
