/*
 * Hashes a byte vector held in memory to 32 hexadecimal digits with the platform's own MD5,
 * keeping no state between calls.
 */
#pragma once
// MD5 as lower-case hex, to compare files with the checksums their sources publish: libmd, or on Windows the
// system's CNG.
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <md5.h>
#endif

namespace ironquay::testing {

inline std::string md5_of(const std::vector<uint8_t> &bytes) {
#ifdef _WIN32
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[16] = {};
    // The chain stops at the first failing step, so a handle that was not reached stays null and
    // the cleanup below skips it.
    bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), ULONG(bytes.size()), 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The high half of a byte comes first: 0xAF gives "af".
    for (unsigned char b : digest) out += {kHex[b >> 4], kHex[b & 15]};
    return out;
#else
    // The length includes the terminating NUL that the return conversion needs.
    char digest[MD5_DIGEST_STRING_LENGTH];
    MD5Data(bytes.data(), bytes.size(), digest);
    return digest;
#endif
}

} // namespace ironquay::testing
